#include "protocol/pc9x.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/channel.h"
#include "core/log.h"
#include "core/nodes.h"
#include "core/strfmt.h"
#include "platform/clock.h"
#include "protocol/link.h"
#include "protocol/protocol.h"
#include "protocol/relay.h"
#include "refdata/bands.h"
#include "refdata/packtime.h"
#include "refdata/tools.h"
#include "store/spots_records.h"
#include "transport/buffers.h"

namespace {

constexpr int64_t DAY = 86400;
constexpr double TOLERANCE = 15 * 60;            // a stamp may be this far from this node's clock
constexpr double PAST_AGE = 122 * 60 + TOLERANCE;  // older stamps of an origin count as the next day's
constexpr int64_t TALK_DUPE_AGE = 45;            // the same talk or announcement text again is a loop

struct LinkState {
  bool active = false;   // the link speaks PC9x
  bool decided = false;  // its mode is settled (PC9x, or classic configuration sent)
  bool withdrawing = false;
  std::string neighbour;  // the neighbour at the start of a withdrawal
};
ChannelTable<LinkState> links;  // grows with the channels in use

struct Seen {
  double last = 0;  // last stamp taken from the origin
  int64_t at = 0;   // when
};
std::map<std::string, Seen, std::less<>> stamps;
std::map<std::string, int64_t, std::less<>> recentTexts;  // "from|text|origin" -> until when it is a duplicate

int64_t stampSecond = -1;
int stampCount = 0;

// The PC93 passed on while its talk is delivered (without hop field).
std::string relayingTalk;

bool inTable(int channel) { return channel >= 0 && channel < CHAN_COUNT; }

bool isNodeLink(int channel) {
  return CHAN_isStream(channel) && (CHAN_kind[static_cast<size_t>(channel)] & KIND_NODE) != 0;
}

std::string own() { return NODES_getCall(0, 0); }

}  // namespace

std::string PC9X_upper(std::string_view text) {
  std::string out(text);
  TOOLS_upper(out);
  return out;
}

bool PC9X_isHopField(std::string_view f) {
  if (f.size() < 2 || f[0] != 'H') return false;
  for (size_t i = 1; i < f.size(); ++i)
    if (f[i] < '0' || f[i] > '9') return false;
  return true;
}

namespace {

// The neighbour at the far end of a link: its first node, or its callsign.
std::string neighbourOf(int channel) {
  std::string call = NODES_getCall(channel, 0);
  if (call.empty() && inTable(channel)) call = CHAN_call[static_cast<size_t>(channel)].str();
  return call;
}

// Whether `word` stands in `text` as a word of its own (not inside another).
bool hasWord(std::string_view text, std::string_view word) {
  auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    if (at > 0 && isWordChar(text[at - 1])) continue;
    return true;
  }
  return false;
}

void activate(int channel) {
  auto c = static_cast<size_t>(channel);
  links[c].active = true;
  links[c].decided = true;
  BUFFERS_setLineLimit(channel, PC9X_LINE);
  BUFFERS_printf(CHAN_CONSOLE, BUFFERS_OUT, "Node %s> PC92 routing in use.\n", neighbourOf(channel).c_str());
}

// Four numbers of 0 to 255 separated by ".".
bool isDottedQuad(std::string_view text) {
  int parts = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t dot = text.find('.', pos);
    std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (part.empty() || part.size() > 3 || ++parts > 4) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts == 4;
}

// An address as PC61 frames carry it: an IPv4 address, or an IPv6 one
// (hex digits and ":", perhaps ending in an IPv4 address; one mapped from
// IPv4 is given as IPv4); "" for anything else.
std::string cleanAddress(std::string_view text) {
  if (text.empty() || text.size() > 45) return {};
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':';
    if (!ok) return {};
  }
  std::string out(text);
  if (out.size() > 7 && (out.compare(0, 7, "::ffff:") == 0 || out.compare(0, 7, "::FFFF:") == 0) &&
      out.find('.') != std::string::npos)
    out.erase(0, 7);
  if (out.find(':') == std::string::npos) return isDottedQuad(out) ? out : std::string();
  size_t lastColon = out.rfind(':');
  std::string_view tail = std::string_view(out).substr(lastColon + 1);
  if (tail.find('.') != std::string_view::npos && !isDottedQuad(tail)) return {};
  if (std::string_view(out).substr(0, lastColon).find('.') != std::string_view::npos) return {};
  return out;
}

// Digits of a slot's version or build.
int digitsOf(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (value > 100000000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool looksLikeAddress(std::string_view text) {
  if (text.size() <= 4) return false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != ',' && text[i] != '.') continue;
    char n = text[i + 1];
    if ((n >= '0' && n <= '9') || (n >= 'a' && n <= 'f') || (n >= 'A' && n <= 'F')) return true;
  }
  return false;
}

// A PC9x frame of this node: "PC9n^<own call>^<stamp>^" and the fields,
// each followed by "^" (kept as they are: an empty field stays empty).
std::string ownFrame(int type, std::initializer_list<std::string_view> fields) {
  std::string frame = "PC" + std::to_string(type) + "^" + own() + "^" + PC9X_stamp(CLOCK_now()) + "^";
  for (std::string_view f : fields) {
    frame += f;
    frame += '^';
  }
  return frame;
}

// Restores the talk being passed on when it goes out of scope.
struct RelayingTalk {
  explicit RelayingTalk(std::string line) { relayingTalk = std::move(line); }
  ~RelayingTalk() { relayingTalk.clear(); }
  RelayingTalk(const RelayingTalk&) = delete;
  RelayingTalk& operator=(const RelayingTalk&) = delete;
};

}  // namespace

// ---- Link state

void PC9X_resetLink(int channel) {
  if (!inTable(channel)) return;
  auto c = static_cast<size_t>(channel);
  links[c] = LinkState{};
  // A link that may speak PC9x takes the long configuration lines from the
  // start: they may come before the link has switched over.
  if (CHAN_isStream(channel)) BUFFERS_setLineLimit(channel, PC9X_allowed(channel) ? PC9X_LINE : 0);
}

// An outside network (option external) learns nothing of this network but
// this node, which PC92 configurations would tell it: it stays classic.
bool PC9X_allowed(int channel) {
  return LINK_option(channel, LINK_PC9X) != 0 && LINK_option(channel, LINK_EXTERNAL) == 0;
}

bool PC9X_active(int channel) { return inTable(channel) && links[static_cast<size_t>(channel)].active; }

std::string PC9X_greetingMark(int channel) {
  if (!PC9X_allowed(channel) || !inTable(channel) || CHAN_binary[static_cast<size_t>(channel)] == 1) return {};
  return " pc9x";
}

void PC9X_greeting(int channel, std::string_view software) {
  if (!isNodeLink(channel) || !PC9X_allowed(channel)) return;
  auto c = static_cast<size_t>(channel);
  if (links[c].decided || CHAN_binary[c] == 1) return;
  if (hasWord(software, "pc9x")) activate(channel);
}

bool PC9X_firstRecord(int channel, std::string_view origin) {
  if (!isNodeLink(channel) || !PC9X_allowed(channel)) return false;
  auto c = static_cast<size_t>(channel);
  if (links[c].active) return true;
  if (links[c].decided || CHAN_binary[c] == 1 || LINK_state[c] == LINK_READY) return false;
  if (PC9X_upper(origin) != CHAN_call[c].view()) return false;
  activate(channel);
  return true;
}

void PC9X_settleClassic(int channel) {
  if (inTable(channel)) links[static_cast<size_t>(channel)].decided = true;
}

size_t PC9X_maxLine(int channel) {
  return PC9X_active(channel) || PC9X_allowed(channel) ? PC9X_LINE : PC_MAX_LINE;
}

// ---- Time stamps and duplicates

std::string PC9X_stamp(int64_t now) {
  int64_t second = ((now % DAY) + DAY) % DAY;
  if (stampSecond < 0 || second > stampSecond || stampSecond - second > 60) {
    // A later second, or the next day.
    stampSecond = second;
    stampCount = 0;
  } else if (++stampCount > 99) {
    // A hundredth frame within one second takes the next second, so that
    // stamps keep growing.
    stampSecond = (stampSecond + 1) % DAY;
    stampCount = 0;
  }
  if (stampCount == 0) return std::to_string(stampSecond);
  return STR_printf("%lld.%02d", static_cast<long long>(stampSecond), stampCount);
}

double PC9X_stampValue(std::string_view text) {
  if (text.empty() || text.size() > 16) return -1;
  double value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] != '.'; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  if (i == 0) return -1;
  if (i < text.size()) {
    double scale = 0.1;
    if (++i == text.size()) return -1;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  return value;
}

int PC9X_stampCheck(std::string_view origin, std::string_view text, bool create, int64_t now) {
  double t = PC9X_stampValue(text);
  if (t < 0 || t >= static_cast<double>(DAY)) return LOG_AGE;
  double clock = static_cast<double>(((now % DAY) + DAY) % DAY);
  double diff = std::fabs(clock - t);
  if (!(diff < TOLERANCE || static_cast<double>(DAY) - diff < TOLERANCE)) return LOG_AGE;
  std::string key = PC9X_upper(origin);
  auto it = stamps.find(key);
  // A stamp older than the window says nothing about the order any more.
  if (it != stamps.end() && static_cast<double>(now - it->second.at) > PAST_AGE) {
    stamps.erase(it);
    it = stamps.end();
  }
  if (it != stamps.end()) {
    double last = it->second.last;
    if (t < last) {
      if (t + static_cast<double>(DAY) - last > PAST_AGE) return LOG_DUPE;  // an old one again
    } else if (t == last) {
      return LOG_DUPE;
    } else if (last + static_cast<double>(DAY) - t < PAST_AGE) {
      return LOG_DUPE;  // yesterday's, after today's
    }
  } else if (!create && !PC92_known(key)) {
    return LOG_UNKNOWN_NODE;
  }
  stamps[key] = Seen{t, now};
  return 0;
}

bool PC9X_checkStamp(std::string_view origin, std::string_view text, bool create, int64_t now) {
  return PC9X_stampCheck(origin, text, create, now) == 0;
}

void PC9X_noteStamp(std::string_view origin, std::string_view text, int64_t now) {
  double t = PC9X_stampValue(text);
  if (t < 0) return;
  stamps[PC9X_upper(origin)] = Seen{t, now};
}

void PC9X_sweep(int64_t now) {
  for (auto it = stamps.begin(); it != stamps.end();)
    it = static_cast<double>(now - it->second.at) > PAST_AGE ? stamps.erase(it) : std::next(it);
  for (auto it = recentTexts.begin(); it != recentTexts.end();)
    it = now >= it->second ? recentTexts.erase(it) : std::next(it);
}

void PC9X_clear() {
  stamps.clear();
  recentTexts.clear();
  stampSecond = -1;
  stampCount = 0;
  relayingTalk.clear();
  for (auto& l : links) l.withdrawing = false;
  PC92_clear();
}

// ---- Slots

bool PC92_decodeSlot(std::string_view text, Pc92Slot& slot) {
  slot = Pc92Slot{};
  if (text.size() < 2 || text[0] < '0' || text[0] > '7') return false;
  int flag = text[0] - '0';
  std::string_view rest = text.substr(1);
  std::array<std::string_view, 4> part{};
  for (size_t i = 0; i < part.size(); ++i) {
    size_t colon = rest.find(':');
    part[i] = rest.substr(0, colon);
    if (colon == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(colon + 1);
  }
  std::string call = PC9X_upper(part[0]);
  if (!TOOLS_isCallsign(call)) return false;
  slot.call = call;
  slot.node = (flag & 4) != 0;
  slot.external = (flag & 2) != 0;
  slot.here = (flag & 1) != 0;
  std::string_view version = part[1], build = part[2], address = part[3];
  if (looksLikeAddress(version)) {
    address = version;
    version = {};
  }
  slot.version = digitsOf(version);
  if (build.size() > 2 && build.compare(0, 2, "0.") == 0) build.remove_prefix(2);
  slot.build = digitsOf(build);
  std::string a(address);
  for (char& c : a)
    if (c == ',') c = ':';
  slot.address = cleanAddress(a);
  return true;
}

std::string PC92_encodeSlot(const Pc92Slot& slot, bool withVersion) {
  int flag = (slot.here ? 1 : 0) | (slot.external ? 2 : 0) | (slot.node ? 4 : 0);
  std::string out = std::to_string(flag) + slot.call;
  if (withVersion && slot.node && slot.version > 0) out += ":" + std::to_string(slot.version);
  return out;
}

// ---- Envelope

std::vector<std::string_view> PC9X_fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() < 5) return out;
  line.remove_prefix(5);
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t caret = line.find('^', pos);
    if (caret == std::string_view::npos) {
      std::string_view tail = line.substr(pos);
      if (!tail.empty() && tail != "~") out.push_back(tail);
      break;
    }
    out.push_back(line.substr(pos, caret - pos));
    pos = caret + 1;
  }
  return out;
}

std::string PC9X_text(std::string_view type, const std::vector<std::string_view>& fields, size_t count) {
  std::string frame(type);
  frame += '^';
  for (size_t i = 0; i < count && i < fields.size(); ++i) {
    frame += fields[i];
    frame += '^';
  }
  return frame;
}

std::string PC9X_line(std::string_view frame, int hops) {
  std::string line(frame);
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  line += 'H';
  line += std::to_string(hops);
  line += '^';
  if (frame.compare(0, 5, "PC61^") == 0) line += '~';
  line += '\n';
  return line;
}

int PC9X_relay(int source, std::string_view origin, std::string_view text, int hops, int type) {
  int sent = 0;
  for (int ch = CHAN_FIRST_STREAM; ch <= CHAN_lastStream(); ++ch) {
    if (ch == source || !PC9X_active(ch) || !isNodeLink(ch)) continue;
    if (neighbourOf(ch) == origin) continue;  // never back to the node it came from
    int h = LINK_hops(ch, origin, source, type, 0, hops);
    if (h < 1 || h > 99) continue;
    BUFFERS_addBuff(ch, PC9X_line(text, h), BUFFERS_OUT);
    ++sent;
  }
  return sent;
}

// ---- The PC92 form of classic frames

namespace {

std::string nodeSlot(std::string_view call, bool here, bool external, std::string_view version = {}) {
  Pc92Slot s;
  s.call = std::string(call);
  s.node = true;
  s.here = here;
  s.external = external;
  s.version = TOOLS_atoi(version);
  return PC92_encodeSlot(s, !version.empty());
}

std::string userSlot(std::string_view call, bool here) { return std::string(here ? "1" : "0") + std::string(call); }

bool nodeHere(int row, std::string_view call) {
  int index = NODES_find(row, call);
  return index < 0 || (NODES_getFlags(row, index) & 0x40) != 0;
}

}  // namespace

std::vector<std::string> PC9X_translate(int source, int type, std::string_view text, bool& classic) {
  classic = false;
  switch (type) {
    case 16: case 17: case 19: case 21:
      break;
    case 50:
      return {};
    default:
      classic = true;
      return {};
  }
  // What a PC9x link told is told to the other PC9x links in its own
  // records; a link being withdrawn ends with one D record.
  if (source != 0 && (PC9X_active(source) || (inTable(source) && links[static_cast<size_t>(source)].withdrawing)))
    return {};
  if (source != 0 && !isNodeLink(source)) return {};
  std::vector<std::string_view> f = PC9X_fields(text);
  if (f.empty()) return {};
  std::string self = own();
  std::string neighbour = source == 0 ? self : neighbourOf(source);
  // The first slot that names where users are: empty for this node, the
  // node as an external one otherwise.
  auto firstFor = [&](std::string_view node) -> std::string {
    if (node == self) return {};
    return nodeSlot(node, nodeHere(source, node), true);
  };
  std::vector<std::string> out;
  if (type == 16 || type == 17) {
    std::string node(type == 16 ? f[0] : (f.size() > 1 ? f[1] : std::string_view()));
    if (node.empty() || (source == 0 && node != self)) return {};
    std::vector<std::string> slots;
    if (type == 16) {
      for (size_t i = 1; i < f.size(); ++i) {
        std::string_view u = f[i];
        if (PC9X_isHopField(u)) break;
        size_t space = u.find(' ');
        std::string_view call = u.substr(0, space);
        if (!TOOLS_isCallsign(call)) continue;
        bool here = space != std::string_view::npos && u.size() > space + 3 && u[space + 3] == '1';
        slots.push_back(userSlot(call, here));
      }
    } else {
      if (!TOOLS_isCallsign(f[0])) return {};
      slots.push_back(userSlot(f[0], false));
    }
    if (slots.empty()) return {};
    out.push_back(PC92_record(type == 16 ? 'A' : 'D', firstFor(node), slots));
    return out;
  }
  if (type == 19) {
    if (source == 0) return {};
    std::vector<std::string> mine, behind;
    for (size_t i = 0; i + 3 < f.size() && !PC9X_isHopField(f[i]); i += 4) {
      std::string_view call = f[i + 1];
      if (!TOOLS_isCallsign(call) || call == self) continue;
      std::string slot = nodeSlot(call, f[i] == "1", true, f[i + 3]);
      (call == neighbour ? mine : behind).push_back(slot);
    }
    if (!mine.empty()) out.push_back(PC92_record('A', "", mine));
    if (!behind.empty()) out.push_back(PC92_record('A', firstFor(neighbour), behind));
    return out;
  }
  // PC21
  if (source == 0) return {};
  std::string_view node = f[0];
  if (!TOOLS_isCallsign(node) || node == self) return {};
  if (node == neighbour)
    out.push_back(PC92_record('D', "", {nodeSlot(node, false, true)}));
  else
    out.push_back(PC92_record('D', firstFor(neighbour), {nodeSlot(node, false, true)}));
  return out;
}

std::string PC9X_spotFrame(std::string_view frequency, std::string_view dxCall, std::string_view date,
                           std::string_view time, std::string_view comment, std::string_view spotter,
                           std::string_view origin, std::string_view address) {
  std::string a = cleanAddress(address);
  if (a.empty()) return {};
  return PROTOCOL_textFrame(61, {frequency, dxCall, date, time, comment, spotter, origin, a});
}

std::string PC9X_announceFrame(int flags, std::string_view sender, std::string_view text, std::string_view origin) {
  if (flags & (ANN_LOCAL | ANN_CLUSTER)) return {};
  std::string to = (flags & ANN_SYSOP) ? "SYSOP" : (flags & ANN_WEATHER) ? "WX" : "*";
  std::string body = PROTOCOL_fieldText(text);
  std::string self = own();
  if (origin.empty() || origin == self) return ownFrame(93, {to, sender, "*", body});
  return ownFrame(93, {to, sender, "*", body, origin});
}

std::string PC9X_talkFrame(std::string_view origin, std::string_view sender, std::string_view node,
                           std::string_view user, bool userForm, std::string_view message) {
  if (!relayingTalk.empty()) return relayingTalk;
  std::string via = userForm || node.empty() ? std::string("*") : std::string(node);
  std::string body = PROTOCOL_fieldText(message);
  if (origin.empty() || origin == own()) return ownFrame(93, {user, sender, via, body});
  return ownFrame(93, {user, sender, via, body, origin});
}

// ---- Withdrawing a link

void PC9X_beginWithdraw(int channel) {
  if (!CHAN_isStream(channel)) return;
  LinkState& l = links[static_cast<size_t>(channel)];
  l.withdrawing = true;
  l.neighbour = NODES_getCall(channel, 0);
}

void PC9X_endWithdraw(int channel) {
  if (!CHAN_isStream(channel)) return;
  LinkState& l = links[static_cast<size_t>(channel)];
  if (!l.withdrawing) return;
  l.withdrawing = false;
  std::string neighbour = std::move(l.neighbour);
  l.neighbour.clear();
  if (!neighbour.empty()) {
    std::string text = PC92_record('D', "", {nodeSlot(neighbour, false, !PC9X_active(channel))});
    PC9X_relay(channel, own(), text, 100, 19);
  }
  PC92_linkGone(channel);
}

// ---- PC93: talk and announcements

int PC9X_rcvTalk(int channel, int, const PcFrame& frame) {
  if (!PC9X_active(channel)) return LOG_PROTOCOL_UNKNOWN;
  std::vector<std::string_view> f = PC9X_fields(frame.line);
  // origin node, stamp, to, from, via, text, [node the text entered at], hop field
  if ((f.size() != 7 && f.size() != 8) || !PC9X_isHopField(f.back())) return LOG_BADNUMARG;
  std::string origin = PC9X_upper(f[0]), to = PC9X_upper(f[2]), from = PC9X_upper(f[3]), via = PC9X_upper(f[4]);
  std::string_view text = f[5];
  std::string entered = f.size() == 8 ? PC9X_upper(f[6]) : origin;
  if (!TOOLS_isCallsign(origin) || !TOOLS_isCallsign(from)) return LOG_BADCALL;
  bool announcement = to == "*" || to == "SYSOP" || to == "WX";
  int type = announcement ? 12 : 10;
  if (LINK_hops(channel, origin, channel, type, 1, 100) == 0) return 0;
  int hops = LINK_hopField(channel, origin, f.back(), type);
  if (origin == own()) return LOG_LOOP;
  int64_t now = CLOCK_now();
  if (int refused = PC9X_stampCheck(origin, f[1], true, now)) return refused;
  // The same text of the same station again within a short time has gone
  // round a loop of programs that change its frame (an announcement also
  // when another node made a frame of its own of it).
  std::string key = from + "|" + std::string(text) + "|" + (announcement ? to : entered);
  auto seen = recentTexts.find(key);
  if (seen != recentTexts.end() && now < seen->second) return LOG_DUPE;
  recentTexts[key] = now + TALK_DUPE_AGE;
  // A text for this node's users only never comes from elsewhere.
  if (to == "LOCAL") return 0;
  std::string line = PC9X_text("PC93", f, f.size() - 1);
  if (announcement) {
    int flags = to == "SYSOP" ? ANN_SYSOP : ANN_ALL;
    if (to == "WX") flags |= ANN_WEATHER;
    if (via == "LOCAL") flags = ANN_LOCAL;  // shown here, passed on nowhere
    // Its origin is the node where the text entered the network, as a
    // classic frame names it: a copy that also comes the classic way (PC12)
    // is the same announcement, shown and handed to the listeners once, and
    // this node's own one that comes back is a loop.
    return PROTOCOL_sendAnnounce(channel, entered, from, "*", TOOLS_now(), flags, text, hops, line);
  }
  // Talk to a station of the network goes where it is (as PC10 toward
  // classic links); talk to anybody else is passed on to every PC9x link.
  int delivered = 0;
  if (TOOLS_isCallsign(to)) {
    RelayingTalk scope(line);
    delivered = PROTOCOL_sendTalk(channel, entered, from, TOOLS_isCallsign(via) ? std::string_view(via) : std::string_view(),
                                  to, text, 0, TOOLS_now(), hops);
  }
  if (!delivered) PC9X_relay(channel, origin, line, hops, 10);
  return 0;
}

// ---- PC61: a spot with its spotter's address

int PC9X_rcvSpot(int channel, int count, const PcFrame& frame) {
  // frequency, DX call, date, time, comment, spotter, origin, address, hop
  if (count != 9 || !PC9X_isHopField(frame.field(9))) return LOG_BADNUMARG;
  std::string_view spotter = frame.field(6), origin = frame.field(7);
  if (!TOOLS_isCallsign(spotter) || !TOOLS_isCallsign(origin)) return LOG_BADCALL;
  if (LINK_hops(channel, origin, channel, 11, 1, 100) == 0) return 0;
  int hops = LINK_hopField(channel, origin, frame.field(9), 11);
  int64_t frequency = PROTOCOL_frequencyOf(frame.field(1));
  if (DX_getBand(frequency) == 0) return LOG_BADFREQ;
  return PROTOCOL_sendDx(channel, origin, spotter, frequency, frame.field(3), frame.field(4).substr(0, 4),
                         frame.field(2), frame.field(5), hops, cleanAddress(frame.field(8)));
}

// ---- Other PC9x frames

int PC9X_rcvOther(int channel, int, const PcFrame& frame) {
  if (!PC9X_active(channel)) return LOG_PROTOCOL_UNKNOWN;
  std::vector<std::string_view> f = PC9X_fields(frame.line);
  if (f.size() < 3 || !PC9X_isHopField(f.back())) return LOG_BADNUMARG;
  std::string origin = PC9X_upper(f[0]);
  if (!TOOLS_isCallsign(origin)) return LOG_BADCALL;
  if (origin == own()) return LOG_LOOP;
  if (int refused = PC9X_stampCheck(origin, f[1], true, CLOCK_now())) return refused;
  int hops = LINK_hopField(channel, origin, f.back(), 19);
  PC9X_relay(channel, origin, PC9X_text(frame.line.substr(0, 4), f, f.size() - 1), hops, 19);
  return 0;
}
