#include "transport/switch.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/calllists.h"
#include "core/channel.h"
#include "core/lang.h"
#include "core/log.h"
#include "platform/clock.h"
#include "store/passwd.h"
#include "transport/agw.h"
#include "transport/buffers.h"
#include "transport/flexnet.h"
#include "transport/guard.h"

ChannelTable<PortRecord> PORT_table;

namespace {

constexpr size_t RECEIVE_SIZE = 16384;  // bytes taken from a socket at a time
constexpr int LOGIN_TRIES = 3;
constexpr int MAX_WAIT_MS = 10;
constexpr const char* WONT_ECHO = "\xFF\xFC\x01";
constexpr const char* WILL_ECHO = "\xFF\xFB\x01";

// Catalogue lines sent when a login is refused, just before the close.
constexpr int MSG_LOGIN_FAILED = 90;    // wrong password, three times
constexpr int MSG_LOGIN_TIME = 91;      // the login took too long
constexpr int MSG_LOGIN_ADDRESS = 92;   // too many logins from the address
constexpr int MSG_LOGIN_CALLSIGN = 93;  // no valid callsign, three times
constexpr int MSG_NODE_FULL = 102;      // every stream is in use
constexpr int MSG_LOGIN_ROOM = 103;     // an unfinished login gives its stream to a newcomer

SwitchHooks hooks;
SocketHandle listener = NET_INVALID;
int telnetAccess = 0;
bool publicLogin = false;
int loginPrompt = LOGIN_PROMPT_CALLSIGN;
std::string portError;
int64_t lastTimerSecond = 0;
int loginShare = SWITCH_DEFAULT_LOGIN_SHARE;
std::string nodeCall = "NOCALL";
std::string agwHost = "127.0.0.1";
int agwPort = 8000;
bool agwConfigured = false;

struct ExtraWatch {
  SocketHandle socket;
  std::function<void()> onReadable;
  std::function<bool()> wantsWrite;
};
std::vector<ExtraWatch> extraWatches;

// What a socket of the watched set stands for: its key is the stream's
// number, or one of these.
enum : int { OWNER_LISTENER = -1, OWNER_AGW = -2, OWNER_EXTRA = -3 };
std::vector<NetEvent> events;
SocketHandle agwWatched = NET_INVALID;  // the AGW engine's socket as last watched
bool agwWriting = false;
std::vector<bool> extraWriting;  // per extra watch: watched for room to send
// Connections taken at most per wait, so that a burst of them does not
// hold the stations already connected.
constexpr int ACCEPT_BURST = 64;
// While no descriptor is left for a new connection, the listener rests
// until this second.
int64_t listenerRestsUntil = 0;

struct PortWord {
  std::string name;
  PortOpener open;
};
std::vector<PortWord> portWords;

bool isStream(int channel) { return CHAN_isStream(channel); }
const char* callPrompt() { return loginPrompt == LOGIN_PROMPT_LOGIN ? "login: " : "Callsign : "; }
PortRecord& rec(int channel) { return PORT_table[static_cast<size_t>(channel)]; }
bool isInet(const PortRecord& r) { return (r.flags & PORT_INET) != 0; }
bool isFlex(const PortRecord& r) { return (r.flags & PORT_FLEX) != 0; }
bool isAgw(const PortRecord& r) { return !isInet(r) && !isFlex(r); }
bool loggingIn(const PortRecord& r) {
  return r.telnetState == TELNET_CALLSIGN || r.telnetState == TELNET_PASSWORD;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> splitWords(std::string_view s, std::string_view separators) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = s.find_first_not_of(separators, i);
    if (start == std::string_view::npos) break;
    size_t end = s.find_first_of(separators, start);
    if (end == std::string_view::npos) end = s.size();
    words.emplace_back(s.substr(start, end - start));
    i = end;
  }
  return words;
}

// Lines for many stations in their telnet form, each kept once, in order;
// the streams that hold a range of them (SWITCH_sendLine).  Positions count
// from the first byte ever kept, so that a position once given never
// names other bytes.  The buffer is emptied whenever no stream holds a
// range, which is at the latest when the streams have had their visit.
struct SharedLines {
  std::string bytes;
  uint64_t base = 0;  // position of bytes[0]
  int holders = 0;
  uint64_t end() const { return base + bytes.size(); }
  bool holds(const SwitchLine& line) const {
    return line.at != UINT64_MAX && line.at >= base && line.at + line.wire.size() <= end();
  }
  const char* at(uint64_t position) const { return bytes.data() + (position - base); }
};
SharedLines shared;
// Beyond this, lines are copied to each stream again.
constexpr size_t SHARED_CAP = 4 * SWITCH_GATHER;

void releaseShared(PortRecord& r) {
  if (!r.sharing) return;
  r.sharing = false;
  r.sharedFrom = r.sharedTo = 0;
  if (--shared.holders <= 0) {
    shared.holders = 0;
    shared.base = shared.end();
    shared.bytes.clear();
    if (shared.bytes.capacity() > SHARED_CAP) std::string().swap(shared.bytes);
  }
}

// The stream's range becomes a copy of its own, in front of whatever is
// queued after it.
void settleShared(PortRecord& r) {
  if (!r.sharing) return;
  r.unsent.insert(0, shared.at(r.sharedFrom), static_cast<size_t>(r.sharedTo - r.sharedFrom));
  releaseShared(r);
}

// Bytes wait for the stream's socket: its own, or a range of the shared
// lines.
bool waiting(const PortRecord& r) { return !r.unsent.empty() || r.sharing; }

// Before bytes of the stream's own are queued: a range it holds becomes a
// copy in front of them; when nothing waited, the wait for the socket
// starts now and the loop visits the stream to flush.
void beginOwn(PortRecord& r, int channel) {
  if (!waiting(r)) {
    r.unsentSince = CLOCK_now();
    CHAN_markReady(channel);
  }
  settleShared(r);
}

// Closes a socket after taking what the peer has still sent, so that the
// close does not reset the connection and destroy output in flight.
void closeSocket(PortRecord& r) {
  releaseShared(r);
  if (r.socket == NET_INVALID) return;
  char sink[4096];
  for (int i = 0; i < 16 && NET_recv(r.socket, sink, sizeof sink) > 0; ++i) {
  }
  NET_close(r.socket);
  r.socket = NET_INVALID;
}

void clearRecord(PortRecord& r) {
  closeSocket(r);
  r = PortRecord{};
}

int lowestFreeStream() {
  for (int c = CHAN_FIRST_STREAM; c <= CHAN_maxStreams(); ++c)
    if (rec(c).callsign.empty()) return c;
  return 0;
}

// The stream's socket in the watched set: always for reading, and for room
// to send while bytes wait or a connection is being made.
void watchStream(int channel) {
  PortRecord& r = rec(channel);
  if (r.socket == NET_INVALID) return;
  bool write = waiting(r) || (r.telnetState == TELNET_CONNECTING && !r.connected);
  if (r.watched && r.watchingWrite == write) return;
  NET_watch(r.socket, channel, true, write);
  r.watched = true;
  r.watchingWrite = write;
}

// Hands the socket as many waiting bytes as it takes.  False when the
// connection failed (the stream then has its disconnect event).
bool flush(int channel) {
  PortRecord& r = rec(channel);
  if (r.socket == NET_INVALID) {
    r.unsent.clear();
    releaseShared(r);
    r.blocked = false;
    return false;
  }
  auto failed = [&] {
    LOG_messages(channel, 1, LOG_SOCKET, "send on stream %d failed: %s", channel, NET_lastError().c_str());
    closeSocket(r);
    r.unsent.clear();
    r.flags |= PORT_DISCONNECT_EVENT;
    CHAN_markReady(channel);
    return false;
  };
  if (r.sharing) {
    // The socket takes the shared bytes themselves; what it leaves is
    // copied and waits as the stream's own.
    long n = NET_send(r.socket, shared.at(r.sharedFrom), static_cast<size_t>(r.sharedTo - r.sharedFrom));
    if (n > 0) {
      r.sharedFrom += static_cast<uint64_t>(n);
      r.unsentSince = CLOCK_now();
    } else if (n != NET_WOULD_BLOCK) {
      return failed();
    }
    settleShared(r);
  }
  size_t done = 0;
  while (done < r.unsent.size()) {
    long n = NET_send(r.socket, r.unsent.data() + done, r.unsent.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      r.unsentSince = CLOCK_now();
    } else if (n == NET_WOULD_BLOCK) {
      break;
    } else {
      return failed();
    }
  }
  r.unsent.erase(0, done);
  r.blocked = !r.unsent.empty();
  if (r.unsent.empty() && r.unsent.capacity() > SWITCH_GATHER * 2) std::string().swap(r.unsent);
  watchStream(channel);
  return true;
}

// Telnet commands of a client (answers to the node's echo requests, its own
// offers) are taken out of what it types: IAC followed by a command, by an
// option request and its option, or a sub-negotiation up to IAC SE.  IAC
// IAC is one byte 0xFF.
std::string withoutTelnetCommands(int channel, PortRecord& r, const std::string& in) {
  enum { DATA, IAC, OPTION, SUB, SUB_IAC };
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    auto b = static_cast<unsigned char>(ch);
    switch (r.iacState) {
      case DATA:
        if (b == 0xFF)
          r.iacState = IAC;
        else
          out += ch;
        break;
      case IAC:
        if (b == 0xFF) {
          out += ch;
          r.iacState = DATA;
          break;
        }
        // A telnet command: the station speaks telnet, and gets back the
        // echo it was asked to give up before it answered.
        r.telnetSeen = true;
        if (r.echoRestore) {
          r.echoRestore = false;
          BUFFERS_addBuff(channel, WONT_ECHO, BUFFERS_OUT);
        }
        if (b >= 251) {
          r.iacState = OPTION;
        } else if (b == 250) {
          r.iacState = SUB;
        } else {
          r.iacState = DATA;
        }
        break;
      case OPTION:
        r.iacState = DATA;
        break;
      case SUB:
        if (b == 0xFF) r.iacState = SUB_IAC;
        break;
      default:  // SUB_IAC
        r.iacState = b == 240 ? DATA : SUB;
        break;
    }
  }
  return out;
}

bool validCallsign(std::string_view call) {
  if (call.empty() || call.size() > 9) return false;
  bool digit = false;
  for (char c : call) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (!((c >= 'A' && c <= 'Z') || c == '/' || c == '-'))
      return false;
  }
  return digit;
}

std::string withoutSsid(std::string_view call) {
  size_t dash = call.find('-');
  return std::string(call.substr(0, dash));
}

// A catalogue line that says why, sent straight to the socket, then the
// close; the reason (never what was typed) goes to the log.
void refuseLogin(int channel, int message, const char* reason) {
  PortRecord& r = rec(channel);
  LOG_messages(channel, 0, LOG_LOGIN, "login of %s from %s refused: %s", r.callsign.c_str(), r.address.c_str(),
               reason);
  std::string text = LANG_getMsg(channel, message);
  for (char& c : text)
    if (c == '\n') c = '\r';
  SWITCH_send(channel, text.data(), text.size());
  SWITCH_disconnect(channel);
}

void loginRefused(int channel, const char* prompt, int message, const char* reason) {
  PortRecord& r = rec(channel);
  if (--r.tries > 0)
    BUFFERS_addBuff(channel, prompt, BUFFERS_OUT);
  else
    refuseLogin(channel, message, reason);
}

// The login has succeeded: the main loop runs the connection set-up.
void loggedIn(int channel) {
  PortRecord& r = rec(channel);
  r.telnetState = TELNET_ONLINE;
  r.heldPassword.clear();
  r.heldUntil = 0;
  BUFFERS_setSecretInput(channel, false);
  SWITCH_echo(channel, true);
  BUFFERS_addBuff(channel, "\rLogon Ok\r\r", BUFFERS_OUT);
  r.flags |= PORT_CONNECT_EVENT;
  CHAN_markReady(channel);
}

// A public login is open to a callsign that has no password entry and is
// not a node's or a BBS's: those always give their password.
bool publicAdmits(std::string_view call) {
  if (!publicLogin) return false;
  std::string base = withoutSsid(call);
  for (ConnList list : {LIST_NODE, LIST_BBS})
    if (CONN_inList(list, call) || CONN_inList(list, base)) return false;
  return !PASSWORD_hasEntry(call);
}

// Every unfinished login from the address (as the guard counts addresses)
// ends: it has just been locked out.
void closeLoginsFrom(const std::string& address) {
  std::string key = GUARD_addressKey(address);
  for (int c = CHAN_FIRST_STREAM; c <= CHAN_lastStream(); ++c) {
    PortRecord& o = rec(c);
    if (o.telnetPeer && loggingIn(o) && o.socket != NET_INVALID && GUARD_addressKey(o.address) == key)
      refuseLogin(c, MSG_LOGIN_ADDRESS, "address locked out");
  }
}

// The password line, checked now (the guard's delay, if any, has passed).
void checkPassword(int channel, const std::string& password) {
  PortRecord& r = rec(channel);
  int64_t now = CLOCK_now();
  if (r.telnetPeer && !GUARD_callMayCheck(r.address, r.callsign.view(), now)) {
    // The callsign is being guessed from many addresses: not checked now.
    LOG_messages(channel, 0, LOG_LOGIN, "password for %s from %s not checked: too many wrong ones for it this minute",
                 r.callsign.c_str(), r.address.c_str());
    if (GUARD_failed(r.address, r.callsign.view(), now)) {
      std::string address = r.address;
      LOG_messages(-1, 0, LOG_LOGIN, "address %s refused for %d s after %d wrong passwords", address.c_str(),
                   GUARD_lockout, GUARD_LOCK_FAILURES);
      closeLoginsFrom(address);
      return;
    }
    BUFFERS_addBuff(channel, "\rToo many login attempts for this callsign just now: try again in a minute.\r",
                    BUFFERS_OUT);
    loginRefused(channel, "Password : ", MSG_LOGIN_FAILED, "too many password checks for this callsign");
    return;
  }
  if (SWITCH_checkPassword(r.callsign.view(), password)) {
    GUARD_succeeded(r.address, r.callsign.view(), now);
    loggedIn(channel);
    return;
  }
  LOG_messages(channel, 0, LOG_LOGIN, "wrong password for %s from %s", r.callsign.c_str(), r.address.c_str());
  if (r.telnetPeer) GUARD_callFailed(r.address, r.callsign.view(), now);
  if (GUARD_failed(r.address, r.callsign.view(), now)) {
    std::string address = r.address;
    LOG_messages(-1, 0, LOG_LOGIN, "address %s refused for %d s after %d wrong passwords",
                 GUARD_addressKey(address).c_str(), GUARD_lockout, GUARD_LOCK_FAILURES);
    closeLoginsFrom(address);
    return;
  }
  loginRefused(channel, "Password : ", MSG_LOGIN_FAILED, "wrong password");
}

// One line of the telnet login dialogue.
void loginLine(int channel, std::string_view line) {
  PortRecord& r = rec(channel);
  std::string text;
  for (char c : line)
    if (c != '\r' && c != '\n') text += c;
  if (r.telnetState == TELNET_CALLSIGN) {
    text = upper(text);
    size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
    std::string call = text.substr(start);
    if (!validCallsign(call)) {
      // Often a password typed one prompt too early: never logged or shown
      // as typed.
      BUFFERS_showInput(channel, "***** (not a callsign)");
      if (rec(channel).tries > 1)
        BUFFERS_addBuff(channel, "\rA callsign has letters and at least one digit (at most 9 characters).\r",
                        BUFFERS_OUT);
      loginRefused(channel, callPrompt(), MSG_LOGIN_CALLSIGN, "no valid callsign");
      return;
    }
    BUFFERS_showInput(channel, call);
    r.callsign = call;
    if (publicAdmits(call)) {
      r.publicLogin = true;
      loggedIn(channel);
      return;
    }
    if (SWITCH_firstConnection(call)) {
      BUFFERS_addBuff(channel, "\r\rThis is your first connection to this DxCluster.\rPlease choose a password.\r\r",
                      BUFFERS_OUT);
      r.flags |= PORT_FIRST_LOGIN;
    }
    SWITCH_echo(channel, false);
    BUFFERS_addBuff(channel, "Password : ", BUFFERS_OUT);
    r.telnetState = TELNET_PASSWORD;
    r.tries = LOGIN_TRIES;
    BUFFERS_setSecretInput(channel, true);
    return;
  }
  size_t start = text.find_first_not_of(" \t");
  std::string password = start == std::string::npos ? std::string() : text.substr(start);
  if (r.flags & PORT_FIRST_LOGIN) {
    // A first password is typed twice (it is not echoed): a slip of the
    // finger would otherwise lock the station out of its own callsign.
    if (r.heldPassword.empty() && !password.empty()) {
      r.heldPassword = password;
      BUFFERS_addBuff(channel, "\rPassword again : ", BUFFERS_OUT);
      return;
    }
    std::string first = std::move(r.heldPassword);
    r.heldPassword.clear();
    if (password != first) {
      BUFFERS_addBuff(channel, "\rThe two passwords differ. Please choose a password.\r", BUFFERS_OUT);
      loginRefused(channel, "Password : ", MSG_LOGIN_FAILED, "the two passwords chosen differ");
      return;
    }
    if (!PASSWORD_register(withoutSsid(r.callsign.view()), password)) {
      // Empty, or a character a password may not hold: choose again.
      loginRefused(channel, "Password : ", MSG_LOGIN_FAILED, "no usable password chosen");
      return;
    }
    r.flags &= ~PORT_FIRST_LOGIN;
    GUARD_succeeded(r.address, r.callsign.view(), CLOCK_now());
    loggedIn(channel);
    return;
  }
  int delay = r.telnetPeer ? GUARD_delay(r.address, r.callsign.view(), CLOCK_now()) : 0;
  if (delay > 0) {
    // Checked once the delay has passed; what follows waits in the buffer.
    r.heldPassword = password;
    r.heldUntil = CLOCK_now() + delay;
    return;
  }
  checkPassword(channel, password);
}

bool lineWaits(const PortRecord& r) { return loggingIn(r) && r.heldUntil == 0 && r.socket != NET_INVALID; }

// The complete lines of the buffer go to the login dialogue while the login
// is in progress; what follows the login stays for the node.
void loginLines(int channel) {
  PortRecord& r = rec(channel);
  std::string line;
  while (lineWaits(r) && BUFFERS_getLine(channel, line, BUFFERS_IN) > 0) {
    size_t skip = 0;
    while (skip < line.size() &&
           (static_cast<unsigned char>(line[skip]) < 0x20 || static_cast<unsigned char>(line[skip]) >= 0x80))
      ++skip;
    loginLine(channel, std::string_view(line).substr(skip));
  }
}

// Once a second: held password checks that are due, and logins that have
// taken too long.
void loginTimers() {
  int64_t now = CLOCK_now();
  if (now == lastTimerSecond) return;
  lastTimerSecond = now;
  for (int c = CHAN_FIRST_STREAM; c <= CHAN_lastStream(); ++c) {
    PortRecord& r = rec(c);
    if (!r.telnetPeer || !loggingIn(r) || r.socket == NET_INVALID) continue;
    if (r.heldUntil != 0 && now >= r.heldUntil) {
      r.heldUntil = 0;
      std::string password = std::move(r.heldPassword);
      r.heldPassword.clear();
      checkPassword(c, password);
      loginLines(c);
      if (!loggingIn(r) || r.socket == NET_INVALID) continue;
    }
    if (GUARD_loginTimeout > 0 && now - r.loginSince >= GUARD_loginTimeout)
      refuseLogin(c, MSG_LOGIN_TIME, "login not completed in time");
  }
}

// A node link in text mode: the neighbour answers the offer of the binary
// encoding with a line "<CLU-x.y>" and sends binary records right after its
// CR, often in the same read.  Returns how many of the n bytes are text;
// from the CR of such a line on, the port keeps its input as it is.
size_t textBeforeBinary(PortRecord& r, const char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (r.cluOpen) {
      const char* cr = static_cast<const char*>(std::memchr(p + i, '\r', n - i));
      if (!cr) break;
      r.cluOpen = false;
      r.rawInput = true;
      r.midLine = false;
      return static_cast<size_t>(cr - p) + 1;
    }
    // Only a "<" that begins a line can open the answer.
    const char* lt = static_cast<const char*>(std::memchr(p + i, '<', n - i));
    if (!lt) break;
    size_t at = static_cast<size_t>(lt - p);
    bool lineStart = at == 0 ? !r.midLine : (p[at - 1] == '\r' || p[at - 1] == '\n');
    if (lineStart && n - at >= 4 && std::string_view(p + at, 4) == "<CLU") r.cluOpen = true;
    i = at + 1;
  }
  if (n > 0) r.midLine = p[n - 1] != '\r' && p[n - 1] != '\n';
  return n;
}

void receive(int channel) {
  PortRecord& r = rec(channel);
  char buf[RECEIVE_SIZE + 1];
  long n = NET_recv(r.socket, buf, RECEIVE_SIZE);
  if (n == NET_WOULD_BLOCK) return;
  if (n <= 0) {
    closeSocket(r);
    r.unsent.clear();
    r.flags |= PORT_DISCONNECT_EVENT;
    CHAN_markReady(channel);
    return;
  }
  std::string data;
  bool node = (CHAN_kind[static_cast<size_t>(channel)] & KIND_NODE) != 0;
  if (CHAN_binary[static_cast<size_t>(channel)] == 1 || r.rawInput) {
    r.lineEnds.reset();
    data.append(buf, static_cast<size_t>(n));
  } else if (r.telnetPeer && !node) {
    std::string typed = withoutTelnetCommands(channel, r, std::string(buf, static_cast<size_t>(n)));
    data = r.lineEnds.feed(typed.data(), typed.size());
  } else {
    size_t text = static_cast<size_t>(n);
    if (node && !(hooks.linkAsUser && hooks.linkAsUser(channel))) text = textBeforeBinary(r, buf, text);
    data = r.lineEnds.feed(buf, text);
    if (text < static_cast<size_t>(n)) {
      // The binary records that follow the answer in the same read.
      r.lineEnds.reset();
      data.append(buf + text, static_cast<size_t>(n) - text);
    }
  }
  if (BUFFERS_pending(channel, BUFFERS_IN) + data.size() > BUFFERS_INPUT_CAP) {
    LOG_messages(channel, 0, LOG_SOCKET, "stream %d sent more than %d bytes without a line end: disconnected",
                 channel, static_cast<int>(BUFFERS_INPUT_CAP));
    SWITCH_disconnect(channel);
    return;
  }
  if (!data.empty()) BUFFERS_addBuff_sized(channel, data.data(), BUFFERS_IN, data.size());
  if (loggingIn(r)) loginLines(channel);
}

// A connection refused before it gets a stream (by the guard, or because
// every stream is in use): one catalogue line, then the close.  A burst from one address is logged once a second
// with the number of connections refused.
void refuseConnection(SocketHandle s, const std::string& address, const char* reason, int message) {
  static std::string lastAddress;
  static int64_t lastLogged = 0;
  static int unlogged = 0;
  int64_t now = CLOCK_now();
  if (address == lastAddress && now == lastLogged) {
    ++unlogged;
  } else {
    LOG_print(LOG_LOGIN, "connection from %s refused: %s (%d more refused before)", address.c_str(), reason,
              unlogged);
    lastAddress = address;
    lastLogged = now;
    unlogged = 0;
  }
  std::string text = LANG_getMsg(CHAN_CONSOLE, message);
  std::string wire;
  for (char c : text) {
    if (c == '\n') wire += '\r';
    wire += c;
  }
  NET_send(s, wire.data(), wire.size());
  char sink[512];
  for (int i = 0; i < 4 && NET_recv(s, sink, sizeof sink) > 0; ++i) {
  }
  NET_close(s);
}

// What the unfinished telnet logins hold when a connection comes from
// `address`: how many there are, how many from the address, and the oldest
// one that has waited at least SWITCH_EVICT_AGE seconds (0: none).
struct Unfinished {
  int total = 0;
  int fromAddress = 0;
  int oldest = 0;
};

Unfinished unfinishedLogins(const std::string& address, int64_t now) {
  Unfinished u;
  std::string key = GUARD_addressKey(address);
  int64_t oldestSince = 0;
  for (int c = CHAN_FIRST_STREAM; c <= CHAN_lastStream(); ++c) {
    const PortRecord* r = PORT_table.find(c);
    if (!r || !r->telnetPeer || !loggingIn(*r) || r->socket == NET_INVALID) continue;
    ++u.total;
    if (GUARD_addressKey(r->address) == key) ++u.fromAddress;
    if (now - r->loginSince >= SWITCH_EVICT_AGE && (u.oldest == 0 || r->loginSince < oldestSince)) {
      u.oldest = c;
      oldestSince = r->loginSince;
    }
  }
  return u;
}

// The unfinished login of `channel` gives its stream to a newcomer: a line
// that says so, the close, and the stream is free at once (nothing of the
// node knew the station yet).
void evictLogin(int channel) {
  PortRecord& r = rec(channel);
  LOG_messages(channel, 0, LOG_LOGIN, "login from %s closed after %lld s: its stream is needed",
               r.address.c_str(), static_cast<long long>(CLOCK_now() - r.loginSince));
  std::string text = LANG_getMsg(channel, MSG_LOGIN_ROOM);
  for (char& c : text)
    if (c == '\n') c = '\r';
  SWITCH_send(channel, text.data(), text.size());
  if (r.socket != NET_INVALID) flush(channel);
  clearRecord(r);
  BUFFERS_free(channel);
}

void telnetAccept() {
  for (int taken = 0; taken < ACCEPT_BURST; ++taken) {
    std::string peer;
    SocketHandle s = NET_accept(listener, &peer);
    if (s == NET_INVALID) {
      if (NET_acceptExhausted()) {
        // No descriptor left: the listener rests for a second rather than
        // waking the loop again and again.
        LOG_print(LOG_SOCKET, "telnet: cannot accept a connection: %s", NET_lastError().c_str());
        NET_watch(listener, OWNER_LISTENER, false, false);
        listenerRestsUntil = CLOCK_now() + 1;
      }
      return;
    }
    std::string address = GUARD_addressOf(peer);
    int64_t now = CLOCK_now();
    if (GUARD_lockedFor(address, now) > 0) {
      refuseConnection(s, address, "address locked out after wrong passwords", MSG_LOGIN_ADDRESS);
      continue;
    }
    Unfinished u = unfinishedLogins(address, now);
    if (GUARD_perAddress > 0 && u.fromAddress >= GUARD_perAddress) {
      refuseConnection(s, address, "too many unfinished logins", MSG_LOGIN_ADDRESS);
      continue;
    }
    int channel = lowestFreeStream();
    // Unfinished logins may hold only their share of the streams: beyond
    // it, or when no stream is free, the oldest of them gives way.
    int share = loginShare <= 0 ? CHAN_maxStreams() : std::max(1, CHAN_maxStreams() * loginShare / 100);
    if ((channel == 0 || u.total >= share) && u.oldest != 0) {
      evictLogin(u.oldest);
      if (channel == 0) channel = lowestFreeStream();
    }
    if (channel == 0) {
      refuseConnection(s, address, "every stream is in use", MSG_NODE_FULL);
      continue;
    }
    CHAN_streamTaken(channel);
    PortRecord& r = rec(channel);
    releaseShared(r);
    r = PortRecord{};
    r.socket = s;
    r.telnetState = TELNET_CALLSIGN;
    r.flags = PORT_INET;
    r.tries = LOGIN_TRIES;
    r.callsign = "NOCALL";
    r.address = address;
    r.telnetPeer = true;
    r.loginSince = now;
    watchStream(channel);
    // The login dialogue logs the callsign line itself, masked when it is
    // no callsign (see loginLine).
    BUFFERS_setSecretInput(channel, true);
    LOG_messages(channel, 0, LOG_SOCKET, "telnet connection from %s", peer.c_str());
    BUFFERS_printf(channel, BUFFERS_OUT, "\r%s Orvex. TELNET access\r\r%s", nodeCall.c_str(), callPrompt());
  }
}

// An outgoing connection in progress has an event: it failed, or it is
// made; it counts as connected once the other node has sent something.
void connecting(int channel, bool readable) {
  PortRecord& r = rec(channel);
  if (!r.connected) {
    std::string error;
    int state = NET_connectState(r.socket, &error);
    if (state < 0) {
      closeSocket(r);
      BUFFERS_printf(channel, BUFFERS_IN, "*** failure with %s : %s\r", r.callsign.c_str(), error.c_str());
      return;
    }
    if (state == 0) return;
    r.connected = true;
    watchStream(channel);
  }
  if (!readable) return;
  r.telnetState = TELNET_ONLINE;
  BUFFERS_printf(channel, BUFFERS_IN, "*** Connected to (inet) %s\r", r.callsign.c_str());
  if (rec(channel).socket != NET_INVALID) receive(channel);
}

void connectInet(int channel, std::string_view words) {
  std::vector<std::string> w = splitWords(words, " \t");
  std::string call = w.size() > 1 ? w[1] : std::string();
  if (w.size() < 3 || w.size() > 4) {
    BUFFERS_printf(channel, BUFFERS_IN, "*** failure with %s : syntax error in script file", call.c_str());
    return;
  }
  PortRecord& r = rec(channel);
  clearRecord(r);
  r.callsign = std::string_view(call).substr(0, 9);
  r.flags = PORT_OUTGOING | PORT_INET;
  int port = w.size() > 3 ? std::atoi(w[3].c_str()) : 23;
  std::string error;
  SocketHandle s = NET_connect(w[2], port, &error);
  if (s == NET_INVALID) {
    BUFFERS_printf(channel, BUFFERS_IN, "*** failure with %s : %s\r", r.callsign.c_str(), error.c_str());
    return;
  }
  r.socket = s;
  r.flags = PORT_INET;
  r.telnetState = TELNET_CONNECTING;
  watchStream(channel);
}

int openInet(std::string_view word) {
  size_t colon = word.rfind(':');
  int port = colon == std::string_view::npos ? 23 : std::atoi(std::string(word.substr(colon + 1)).c_str());
  if (listener != NET_INVALID && port != 0 && NET_localPort(listener) == port) return 1;  // open already
  std::string error;
  SocketHandle s = NET_listen(port, "", &error);
  if (s == NET_INVALID) {
    LOG_print(LOG_FILE_IO_ERROR, "bind: %s (port %d)\n", error.c_str(), port);
    portError = error;
    return 0;
  }
  // Without a password file nobody could log in by telnet, not even with
  // telnet access open: an empty one lets first connections choose.
  PASSWORD_ensureFile();
  if (listener != NET_INVALID) NET_close(listener);
  listener = s;
  listenerRestsUntil = 0;
  NET_watch(listener, OWNER_LISTENER, true, false);
  return 1;
}

int openAgw(std::string_view word) {
  if (agwConfigured) return 0;
  agwHost = "127.0.0.1";
  agwPort = 8000;
  // agw:host:port, where an IPv6 host is written in brackets
  // (agw:[::1]:8000) or, without a port, as it is (agw:::1).
  std::string_view rest = word.substr(3);
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  std::string host;
  int port = agwPort;
  if (!rest.empty() && NET_splitHostPort(rest, &host, &port)) {
    if (!host.empty()) agwHost = host;
    agwPort = port;
  } else {
    std::vector<std::string> parts = splitWords(word.substr(3), ":");
    if (!parts.empty()) agwHost = parts[0];
    if (parts.size() > 1) agwPort = std::atoi(parts[1].c_str());
  }
  agwConfigured = true;
  LOG_print(LOG_STATUS, "Trying to connect AGWpe on %s", NET_hostPort(agwHost, agwPort).c_str());
  if (!AGW_connectPE(agwHost, agwPort)) {
    LOG_print(LOG_STATUS, "Tarvik packet engine not found : program enters idled mode");
    return 0;
  }
  LOG_print(LOG_STATUS, "Done");
  AGW_register(nodeCall);
  return 1;
}

// Output has waited in the socket longer than the buffer time-out: the
// station does not read.  A node link is dropped as too bad, any other
// station is disconnected (nothing more can reach it).
void dropStuck(int channel) {
  auto c = static_cast<size_t>(channel);
  LOG_messages(channel, 1, LOG_SOCKET, "stream %d took no output for %d seconds: disconnected", channel,
               BUFFERS_timeout);
  if ((CHAN_kind[c] & KIND_NODE) && hooks.dropLink)
    hooks.dropLink(channel);
  else
    SWITCH_disconnect(channel);
}

}  // namespace

void SWITCH_setHooks(const SwitchHooks& h) { hooks = h; }

int SWITCH_init() {
  if (!NET_startup()) {
    LOG_print(LOG_SOCKET, "NO WINSOCK LIBRARY!");
    return 0;
  }
  for (auto& r : PORT_table) clearRecord(r);
  shared = SharedLines{};
  if (listener != NET_INVALID) NET_close(listener);
  listener = NET_INVALID;
  telnetAccess = 0;
  publicLogin = false;
  loginPrompt = LOGIN_PROMPT_CALLSIGN;
  lastTimerSecond = 0;
  loginShare = SWITCH_DEFAULT_LOGIN_SHARE;
  listenerRestsUntil = 0;
  agwWatched = NET_INVALID;
  agwWriting = false;
  GUARD_reset();
  nodeCall = "NOCALL";
  agwHost = "127.0.0.1";
  agwPort = 8000;
  agwConfigured = false;
  AGW_reset();
  return 1;
}

int SWITCH_wait(int ms) {
  if (ms < 0) ms = 0;
  // The sockets whose interest changes without the switch noticing: the
  // AGW engine's and the remote console server's.
  SocketHandle agw = AGW_socket();
  bool agwWrite = agw != NET_INVALID && AGW_pendingOutput();
  // (A socket the engine opened again may have the number of the old one.)
  if (agw != agwWatched || agwWrite != agwWriting || (agw != NET_INVALID && !NET_watching(agw))) {
    if (agw != NET_INVALID) NET_watch(agw, OWNER_AGW, true, agwWrite);
    agwWatched = agw;
    agwWriting = agwWrite;
  }
  extraWriting.resize(extraWatches.size(), false);
  for (size_t i = 0; i < extraWatches.size(); ++i) {
    bool write = extraWatches[i].wantsWrite && extraWatches[i].wantsWrite();
    if (write != extraWriting[i]) {
      NET_watch(extraWatches[i].socket, OWNER_EXTRA, true, write);
      extraWriting[i] = write;
    }
  }
  if (listener != NET_INVALID && listenerRestsUntil != 0 && CLOCK_now() >= listenerRestsUntil) {
    listenerRestsUntil = 0;
    NET_watch(listener, OWNER_LISTENER, true, false);
  }

  int ready = NET_waitWatched(events, ms);
  loginTimers();
  while (FLEXNET_poll() != 0) {
  }
  if (ready < 0) {
    LOG_print(LOG_SOCKET, "SOCKET ERROR in SWITCH_wait : select");
    return 0;
  }
  for (const NetEvent& w : events) {
    int owner = w.key;
    if (owner == OWNER_AGW) {
      if (w.socket != AGW_socket()) continue;
      if (w.writable) AGW_flush();
      if (w.readable || w.failed) AGW_readEvent();  // a hang-up reads as the end of the connection
    } else if (owner == OWNER_EXTRA) {
      for (size_t k = 0; k < extraWatches.size(); ++k) {
        if (extraWatches[k].socket != w.socket) continue;
        auto fn = extraWatches[k].onReadable;  // it may unwatch itself
        if (fn) fn();
        break;
      }
    } else if (owner == OWNER_LISTENER) {
      if (listener != w.socket) continue;
      if (w.failed && !w.readable) {
        NET_close(listener);
        listener = NET_INVALID;
        LOG_print(LOG_SOCKET, "TELNET socket exception");
      } else {
        telnetAccept();
      }
    } else if (isStream(owner)) {
      PortRecord& r = rec(owner);
      if (r.socket != w.socket || !isInet(r)) continue;  // closed meanwhile
      if (r.telnetState == TELNET_CONNECTING) {
        connecting(owner, w.readable || w.failed);
        continue;
      }
      if (w.writable && waiting(r)) {
        if (!flush(owner)) continue;
        // Room again: the loop goes on with what waits in the buffers.
        CHAN_markReady(owner);
      }
      if (w.readable || w.failed) receive(owner);
    }
  }
  return ready;
}

bool SWITCH_needsPolling() { return FLEXNET_active(); }

int SWITCH_port(std::string_view word) {
  portError.clear();
  std::string w = lower(word);
  if (w.compare(0, 4, "inet") == 0) return openInet(w);
  if (w.compare(0, 3, "agw") == 0) return openAgw(w);
  if (w.compare(0, 4, "flex") == 0) return FLEXNET_init();
  std::string name = w.substr(0, w.find(':'));
  for (const PortWord& p : portWords)
    if (p.name == name) return p.open(word, &portError);
  return 0;
}

void SWITCH_addPortWord(std::string_view name, PortOpener open) {
  std::string n = lower(name);
  for (PortWord& p : portWords) {
    if (p.name == n) {
      p.open = std::move(open);
      return;
    }
  }
  portWords.push_back(PortWord{n, std::move(open)});
}

int SWITCH_connect(int channel, std::string_view words) {
  if (!isStream(channel)) return 1;
  CHAN_streamTaken(channel);
  std::string head = lower(words.substr(0, 4));
  if (head == "inet") {
    connectInet(channel, words);
  } else if (head.compare(0, 3, "flx") == 0) {
    FLEXNET_connect(channel, words.size() > 4 ? words.substr(4) : std::string_view());
  } else {
    if (head == "agw ") words.remove_prefix(4);
    AGW_connect(channel, words);
  }
  return 1;
}

int SWITCH_event(int channel) {
  if (!isStream(channel)) return 0;
  PortRecord& r = rec(channel);
  if (r.flags & PORT_CONNECT_EVENT) {
    r.flags &= ~PORT_CONNECT_EVENT;
    return 1;
  }
  if (r.flags & PORT_DISCONNECT_EVENT) {
    clearRecord(r);
    return 2;
  }
  return 0;
}

int SWITCH_pendingEvent(int channel) {
  if (!isStream(channel)) return 0;
  const PortRecord* r = PORT_table.find(channel);
  if (!r) return 0;
  if (r->flags & PORT_CONNECT_EVENT) return 1;
  if (r->flags & PORT_DISCONNECT_EVENT) return 2;
  return 0;
}

bool SWITCH_inUse(int channel) {
  const PortRecord* r = isStream(channel) ? PORT_table.find(channel) : nullptr;
  return r && !r->callsign.empty();
}

std::string SWITCH_getCall(int channel) {
  if (!isStream(channel)) return {};
  return rec(channel).callsign.str();
}

int SWITCH_isConnected(int channel) {
  if (!isStream(channel)) return 0;
  const PortRecord& r = rec(channel);
  if (r.callsign.empty()) return 0;
  if (isAgw(r) && AGW_isIdle()) return 0;
  return 1;
}

int SWITCH_outstanding(int channel) {
  if (!isStream(channel)) return 0;
  PortRecord& r = rec(channel);
  if (isInet(r)) return r.blocked ? SWITCH_HOLD : 0;
  if (isFlex(r)) return FLEXNET_outstanding(channel);
  return r.outstanding;
}

void SWITCH_poll(int channel) {
  if (!isStream(channel)) return;
  PortRecord& r = rec(channel);
  if (isInet(r)) {
    if (!waiting(r) || !flush(channel) || r.unsent.empty()) return;
    if (BUFFERS_timeout != 0 && CLOCK_now() - r.unsentSince > BUFFERS_timeout) dropStuck(channel);
  } else if (isAgw(r) && !r.callsign.empty()) {
    AGW_query(channel);
  }
}

void SWITCH_send(int channel, const char* data, size_t length) {
  if (!isStream(channel) || length == 0) return;
  PortRecord& r = rec(channel);
  if (isFlex(r)) {
    FLEXNET_send(channel, data, length);
    return;
  }
  if (!isInet(r)) {
    AGW_sendData(channel, data, length);
    return;
  }
  if (r.socket == NET_INVALID) return;
  beginOwn(r, channel);  // the loop's visit flushes what gathers
  if (CHAN_binary[static_cast<size_t>(channel)] == 1) {
    r.unsent.append(data, length);
  } else {
    // Telnet: every CR is followed by an LF.  The text between two CRs is
    // copied as one piece.
    r.unsent.reserve(r.unsent.size() + length + 16);
    const char* p = data;
    const char* end = data + length;
    while (p < end) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
      if (!cr) {
        r.unsent.append(p, static_cast<size_t>(end - p));
        break;
      }
      r.unsent.append(p, static_cast<size_t>(cr - p) + 1);
      r.unsent += '\n';
      p = cr + 1;
    }
  }
  if (r.unsent.size() >= SWITCH_GATHER) flush(channel);
}

void SWITCH_sendText(int channel, const char* data, size_t length) {
  if (!isStream(channel) || length == 0) return;
  PortRecord& r = rec(channel);
  if (!isInet(r) || r.socket == NET_INVALID || CHAN_binary[static_cast<size_t>(channel)] == 1) {
    // Radio streams: LF becomes CR; binary mode: the bytes as they are.
    std::string text(data, length);
    if (CHAN_binary[static_cast<size_t>(channel)] != 1)
      for (char& c : text)
        if (c == '\n') c = '\r';
    SWITCH_send(channel, text.data(), text.size());
    return;
  }
  beginOwn(r, channel);
  SWITCH_telnetForm(r.unsent, data, length);
  if (r.unsent.size() >= SWITCH_GATHER) flush(channel);
}

void SWITCH_telnetForm(std::string& out, const char* data, size_t length) {
  // The text between two line ends is copied as one piece.
  out.reserve(out.size() + length + length / 16 + 16);
  const char* p = data;
  const char* end = data + length;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf ? lf : end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(stop - p)));
    const char* q = cr ? cr : stop;
    out.append(p, static_cast<size_t>(q - p));
    if (q == end) break;
    out += "\r\n";
    p = q + 1;
  }
}

bool SWITCH_sendLine(int channel, SwitchLine& line) {
  if (!isStream(channel) || line.wire.empty()) return false;
  PortRecord& r = rec(channel);
  if (!isInet(r) || r.socket == NET_INVALID || CHAN_binary[static_cast<size_t>(channel)] == 1 || r.blocked)
    return false;
  size_t size = line.wire.size();
  bool kept = shared.holds(line);
  // The line goes into the shared buffer once, while it has room.
  auto keep = [&] {
    if (kept) return true;
    if (shared.bytes.size() + size > SHARED_CAP) return false;
    line.at = shared.end();
    shared.bytes.append(line.wire);
    kept = true;
    return true;
  };
  if (r.sharing && r.sharedTo - r.sharedFrom < SWITCH_GATHER &&
      (kept ? line.at == r.sharedTo : r.sharedTo == shared.end()) && keep()) {
    r.sharedTo += size;  // the next line of the range
    return true;
  }
  if (!waiting(r) && keep()) {
    r.sharing = true;
    r.sharedFrom = line.at;
    r.sharedTo = line.at + size;
    ++shared.holders;
    r.unsentSince = CLOCK_now();
    CHAN_markReady(channel);
    return true;
  }
  // Another line came between, or there is no room: a copy of its own.
  beginOwn(r, channel);
  if (r.unsent.size() >= SWITCH_GATHER) return false;
  r.unsent.append(line.wire);
  return true;
}

bool SWITCH_waiting(int channel) {
  if (!isStream(channel)) return false;
  const PortRecord& r = rec(channel);
  return waiting(r);
}

void SWITCH_flush(int channel) {
  if (!isStream(channel)) return;
  PortRecord& r = rec(channel);
  if (isInet(r) && waiting(r) && !r.blocked) flush(channel);
}

size_t SWITCH_pieceSize(int channel) {
  if (isStream(channel) && isInet(rec(channel))) return SWITCH_GATHER;
  return BUFFERS_PIECE;
}

void SWITCH_disconnect(int channel) {
  if (!isStream(channel)) return;
  PortRecord& r = rec(channel);
  if (isFlex(r)) {
    FLEXNET_disconnect(channel);
    return;
  }
  if (!isInet(r)) {
    AGW_disconnect(channel);
    return;
  }
  if (r.socket != NET_INVALID && waiting(r)) flush(channel);  // what the socket still takes
  closeSocket(r);
  r.unsent.clear();
  r.flags = PORT_DISCONNECT_EVENT;
  CHAN_markReady(channel);
}

std::string SWITCH_portName(int channel) {
  if (!isStream(channel)) return {};
  const PortRecord& r = rec(channel);
  if (isInet(r)) return "inet";
  if (isFlex(r)) return "flx " + std::to_string(FLEXNET_port(channel));
  return "agw " + std::to_string(r.radioPort + 1);
}

void SWITCH_setNodeCall(std::string_view call) {
  nodeCall = std::string(call.substr(0, 9));
  FLEXNET_setCall(nodeCall);
}

std::string SWITCH_nodeCall() { return nodeCall; }

int SWITCH_setTelnetAccess(int open) {
  int old = telnetAccess;
  telnetAccess = open ? 1 : 0;
  return old;
}

int SWITCH_telnetAccess() { return telnetAccess; }

void SWITCH_setPublicLogin(bool on) { publicLogin = on; }
bool SWITCH_publicLogin() { return publicLogin; }

bool SWITCH_isPublicLogin(int channel) { return isStream(channel) && rec(channel).publicLogin; }

std::string SWITCH_peerAddress(int channel) { return isStream(channel) ? rec(channel).address : std::string(); }

void SWITCH_echo(int channel, bool on) {
  if (!isStream(channel)) return;
  PortRecord& r = rec(channel);
  if (!r.telnetPeer || r.publicLogin || (CHAN_kind[static_cast<size_t>(channel)] & KIND_NODE)) return;
  if (!on) {
    if (r.echoOff) return;
    if (r.echoRestore) {  // never given back: the client still leaves the echo to the node
      r.echoRestore = false;
      r.echoOff = true;
      return;
    }
    if (r.echoAsked && !r.telnetSeen) return;  // asked once, never answered: no telnet client
    r.echoAsked = true;
    r.echoOff = true;
    BUFFERS_addBuff(channel, WILL_ECHO, BUFFERS_OUT);
    return;
  }
  if (!r.echoOff) return;
  r.echoOff = false;
  if (r.telnetSeen)
    BUFFERS_addBuff(channel, WONT_ECHO, BUFFERS_OUT);
  else
    r.echoRestore = true;  // given back when (if ever) the station answers
}

void SWITCH_setLoginPrompt(int prompt) { loginPrompt = prompt == LOGIN_PROMPT_LOGIN ? prompt : LOGIN_PROMPT_CALLSIGN; }
int SWITCH_loginPrompt() { return loginPrompt; }

std::string SWITCH_portError() { return portError; }

int SWITCH_listenPort() { return listener == NET_INVALID ? 0 : NET_localPort(listener); }

bool SWITCH_acceptingNow() { return listener != NET_INVALID && lowestFreeStream() != 0; }

void SWITCH_setLoginShare(int percent) { loginShare = percent < 0 ? 0 : percent > 100 ? 100 : percent; }
int SWITCH_loginShare() { return loginShare; }

std::string SWITCH_agwHost() { return agwHost; }
int SWITCH_agwPort() { return agwPort; }
bool SWITCH_agwConfigured() { return agwConfigured; }

void SWITCH_watch(SocketHandle socket, std::function<void()> onReadable, std::function<bool()> wantsWrite) {
  SWITCH_unwatch(socket);
  extraWatches.push_back(ExtraWatch{socket, std::move(onReadable), std::move(wantsWrite)});
  extraWriting.resize(extraWatches.size(), false);
  extraWriting.back() = false;
  NET_watch(socket, OWNER_EXTRA, true, false);
}

void SWITCH_unwatch(SocketHandle socket) {
  for (size_t i = 0; i < extraWatches.size(); ++i) {
    if (extraWatches[i].socket == socket) {
      extraWatches.erase(extraWatches.begin() + static_cast<long>(i));
      if (i < extraWriting.size()) extraWriting.erase(extraWriting.begin() + static_cast<long>(i));
      NET_unwatch(socket);
      return;
    }
  }
}
