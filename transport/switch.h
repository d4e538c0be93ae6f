// The socket switch: the one place where the node waits for network events,
// and the one door through which stream output leaves and stream
// connections are opened and closed, whatever the transport (internet,
// AGW packet engine, FlexNet).  It runs the telnet login dialogue that
// gives an internet station its callsign before the node sees it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/chantable.h"
#include "core/fixed.h"
#include "platform/net.h"
#include "transport/lineends.h"

// Transport record flags.
inline constexpr int PORT_CONNECT_EVENT = 0x1;     // connect event pending
inline constexpr int PORT_DISCONNECT_EVENT = 0x2;  // disconnect event pending
inline constexpr int PORT_OUTGOING = 0x10;         // outgoing connection being set up
inline constexpr int PORT_INET = 0x100;            // internet stream
inline constexpr int PORT_FIRST_LOGIN = 0x200;     // the next password line chooses the password
inline constexpr int PORT_FLEX = 0x800;            // FlexNet stream
// A stream with neither PORT_INET nor PORT_FLEX belongs to the AGW engine.

// Telnet states.
inline constexpr int TELNET_ONLINE = 0;
inline constexpr int TELNET_CALLSIGN = 1;    // callsign expected
inline constexpr int TELNET_PASSWORD = 2;    // password expected
inline constexpr int TELNET_CONNECTING = 3;  // outgoing connection in progress

// Frames outstanding reported for an internet stream whose socket has not
// taken all the bytes given to it: the main loop holds further output until
// the socket has room again (the stream is then marked ready).  The pieces
// of output a visit of the loop hands over are gathered (up to
// SWITCH_GATHER bytes) into one send, made by SWITCH_flush at the end of
// the visit.
inline constexpr int SWITCH_HOLD = 14;
inline constexpr size_t SWITCH_GATHER = 65536;

// One transport record per stream.  A record whose callsign is empty is
// free at transport level.
struct PortRecord {
  FixedText<12> callsign;  // at most 9 characters are used
  int radioPort = 0;       // AGW radio port (0-based) or FlexNet radio port
  int flags = 0;
  int outstanding = 0;     // frames not yet acknowledged (AGW streams)
  SocketHandle socket = NET_INVALID;
  int telnetState = TELNET_ONLINE;
  int tries = 0;           // attempts left in the current login step
  // Internet streams: bytes the socket has not taken yet, in order, and
  // since when they wait without progress (calendar seconds).
  std::string unsent;
  int64_t unsentSince = 0;
  // Lines for many stations waiting before `unsent` (which is then empty):
  // bytes [sharedFrom, sharedTo) of the shared buffer (SWITCH_sendLine).
  bool sharing = false;
  uint64_t sharedFrom = 0;
  uint64_t sharedTo = 0;
  bool blocked = false;    // the socket took no more of `unsent` at the last try
  bool connected = false;  // outgoing: the connection has been made
  bool watched = false;    // the socket is in the watched set of the wait,
  bool watchingWrite = false;  // also for room to send
  LineEnds lineEnds;       // CR, LF and their pairs become one CR
  // Incoming telnet stations: the remote address, when the login began,
  // where the reader of telnet commands stands, whether the login was a
  // public one (callsign only), and a password line held back by the
  // login guard until `heldUntil`.
  std::string address;
  int64_t loginSince = 0;
  bool telnetPeer = false;
  int iacState = 0;
  bool publicLogin = false;
  // Telnet echo: the node has asked the station not to echo (WILL ECHO);
  // the station has sent telnet commands of its own (it speaks telnet);
  // the node has asked once; the echo is to be given back as soon as the
  // station shows that it speaks telnet.
  bool echoOff = false;
  bool telnetSeen = false;
  bool echoAsked = false;
  bool echoRestore = false;
  std::string heldPassword;
  int64_t heldUntil = 0;
  // Node links: the neighbour's "<CLU" answer to the binary offer has been
  // received (from the byte after its CR on, input is kept as it is, even
  // before the protocol layer has read the answer), or its CR is still to
  // come; and whether the last byte received ended a line.
  bool rawInput = false;
  bool cluOpen = false;
  bool midLine = false;
};

extern ChannelTable<PortRecord> PORT_table;

// What the switch needs of the rooms above it; the top of the program
// registers them at start-up (a hook not registered is left out).
struct SwitchHooks {
  // The node link of the channel is one whose neighbour logs in like a user
  // (its input is text only, never binary records).
  bool (*linkAsUser)(int channel) = nullptr;
  // A node link whose socket takes nothing: its nodes are withdrawn and the
  // link is torn down and closed.
  void (*dropLink)(int channel) = nullptr;
};
void SWITCH_setHooks(const SwitchHooks& hooks);

// Starts the socket layer and clears every record and setting; 0 on
// failure.  May be called again (tests): open sockets are closed.
int SWITCH_init();

// One wait for network events, at most `ms` milliseconds (0: only looks):
// the number of sockets with events, 0 when nothing happened.  The sockets
// stay in the platform's watched set between waits, so that a wait costs
// the same whatever the number of stations.
int SWITCH_wait(int ms);
// True while the wait must come back often (every SWITCH_POLL_MS): FlexNet
// hands its news over a queue that only the loop's thread reads.
inline constexpr int SWITCH_POLL_MS = 10;
bool SWITCH_needsPolling();

// Applies one port word of SET/PORT: "inet[:port]" (default 23),
// "agw[:host[:port]]", "flex".  1 when the port was opened.
int SWITCH_port(std::string_view word);

// Further port words of SET/PORT, added at start-up by the subsystems that
// serve them (the web server's "http[:port]").  A word whose name (the text
// before the first ":", any letter case) is `name` goes to `open`, which
// returns 1 when the port was opened, else 0 with the reason in *error.
using PortOpener = std::function<int(std::string_view word, std::string* error)>;
void SWITCH_addPortWord(std::string_view name, PortOpener open);

// Opens an outgoing link for a connect script: "inet <call> <host>
// [<port>]", "flx <path>", or AGW words (a leading "agw " skipped).
int SWITCH_connect(int channel, std::string_view words);

// 1: a station has connected (flag cleared); 2: it has gone (the record is
// cleared); 0: nothing.
int SWITCH_event(int channel);
// The event SWITCH_event would give, without taking it.
int SWITCH_pendingEvent(int channel);
// True while the transport holds the stream (its record has a callsign).
bool SWITCH_inUse(int channel);
std::string SWITCH_getCall(int channel);
int SWITCH_isConnected(int channel);
int SWITCH_outstanding(int channel);
// Once a second for every stream in use: refreshes the outstanding count.
void SWITCH_poll(int channel);
// Queues bytes for the station (an internet stream's bytes leave with the
// next SWITCH_flush, or at once when SWITCH_GATHER of them wait; the stream
// is marked ready so that the loop flushes it).
void SWITCH_send(int channel, const char* data, size_t length);
// Queues a piece of the node's own text (LF line ends) for the station in
// the form its transport wants: CR LF for a telnet station, CR for a radio
// station, the bytes as they are in binary mode.
void SWITCH_sendText(int channel, const char* data, size_t length);
// Appends text (LF line ends) to `out` in the telnet form: every line end,
// LF or CR, becomes CR LF.
void SWITCH_telnetForm(std::string& out, const char* data, size_t length);
// A line that many stations get, in the telnet form.  The first station
// that takes it puts it into one buffer shared by all of them; a station
// that has taken every such line since its last send holds a range of that
// buffer instead of a copy, and its socket is handed the range.
struct SwitchLine {
  std::string wire;
  uint64_t at = UINT64_MAX;  // where it lies in the shared buffer
};
// Queues such a line for a telnet station whose socket takes its bytes now
// (not binary, not blocked, less than SWITCH_GATHER bytes waiting); false,
// and nothing queued, otherwise.
bool SWITCH_sendLine(int channel, SwitchLine& line);
// Whether bytes wait to be handed to the stream's socket.
bool SWITCH_waiting(int channel);
// Hands an internet stream's gathered bytes to its socket.
void SWITCH_flush(int channel);
// The largest piece of output the stream's transport takes at once:
// internet streams take big pieces (their bytes are gathered anyway),
// radio streams pieces of BUFFERS_PIECE bytes.
size_t SWITCH_pieceSize(int channel);
void SWITCH_disconnect(int channel);
// "inet", "flx <port>" or "agw <port>".
std::string SWITCH_portName(int channel);

// The node's callsign as the transports use it (greeting, challenge, AGW
// registration); initially "NOCALL".  Setting it also tells FlexNet.
void SWITCH_setNodeCall(std::string_view call);
std::string SWITCH_nodeCall();

// Telnet access (SET/TELNET_ACCESS): open lets an unknown callsign choose
// its password at its first connection.  Returns the former value.
int SWITCH_setTelnetAccess(int open);
int SWITCH_telnetAccess();

// Public login (SET/PUBLIC_LOGIN, off at start): a callsign without an
// entry in the password file, and not listed as a node or BBS, is admitted
// on its callsign alone.  Such a login never gets sysop rights.
void SWITCH_setPublicLogin(bool on);
bool SWITCH_publicLogin();
// The station of the channel logged in publicly (without a password).
bool SWITCH_isPublicLogin(int channel);
// Remote address of an incoming internet station ("" for other streams).
std::string SWITCH_peerAddress(int channel);
// Asks a telnet station's client to stop (off) or resume (on) echoing what
// the user types; nothing for other stations.  Queued as output.  Telnet
// negotiation is sent only around a password: never at connect, never to a
// station that logged in publicly, and to a station that did not answer the
// first request (a program on a plain socket) never again.
void SWITCH_echo(int channel, bool on);

// The callsign prompt of the telnet login (SET/LOGIN_PROMPT): "Callsign : "
// (LOGIN_PROMPT_CALLSIGN, the default) or "login: " (LOGIN_PROMPT_LOGIN, the
// prompt after which DX Spider-style clients such as fldigi log in).
inline constexpr int LOGIN_PROMPT_CALLSIGN = 0;
inline constexpr int LOGIN_PROMPT_LOGIN = 1;
void SWITCH_setLoginPrompt(int prompt);
int SWITCH_loginPrompt();
// Why the last port word failed ("Address already in use"), "" after success.
std::string SWITCH_portError();

// Unfinished telnet logins (callsign or password not yet given) may hold
// this share of the streams, in percent (SET/LOGIN_SHARE; 0: no share of
// their own).  A connection that finds the share full, or no stream free,
// closes the oldest unfinished login that has waited at least
// SWITCH_EVICT_AGE seconds and takes its place; with none that old and no
// stream free it is told that the node is full and closed.
inline constexpr int SWITCH_DEFAULT_LOGIN_SHARE = 50;
inline constexpr int SWITCH_EVICT_AGE = 5;
void SWITCH_setLoginShare(int percent);
int SWITCH_loginShare();

// Local port of the telnet listener, 0 when there is none.
int SWITCH_listenPort();
// True when the telnet listener is watched in the next wait (a stream is
// free).
bool SWITCH_acceptingNow();

// The AGW engine of the "agw" word: host, port and whether it was
// configured.
std::string SWITCH_agwHost();
int SWITCH_agwPort();
bool SWITCH_agwConfigured();

// Further sockets the wait watches for reading (the remote console
// server's listener and clients); `onReadable` runs on the node thread.
// With `wantsWrite`, the socket is also watched for room to send while it
// answers true, and `onReadable` runs then too.
void SWITCH_watch(SocketHandle socket, std::function<void()> onReadable,
                  std::function<bool()> wantsWrite = nullptr);
void SWITCH_unwatch(SocketHandle socket);

// The password-file look-ups of the telnet login ("system\passwd.dat").
// First connection: telnet access is open and the callsign has no entry.
int SWITCH_firstConnection(std::string_view call);
int SWITCH_checkPassword(std::string_view call, std::string_view password);
