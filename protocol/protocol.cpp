#include "protocol/protocol.h"

#include <array>
#include <cstring>

#include "commands/filter.h"
#include "core/channel.h"
#include "core/runtime.h"
#include "core/log.h"
#include "core/loglimit.h"
#include "protocol/init.h"
#include "protocol/link.h"
#include "protocol/mailfwd.h"
#include "protocol/pc9x.h"
#include "protocol/ping.h"
#include "protocol/rcmd.h"
#include "protocol/relay.h"
#include "protocol/topology.h"
#include "refdata/tools.h"
#include "transport/buffers.h"
#include "transport/switch.h"

namespace {

PcFrame parsed;

struct Tables {
  std::array<PcTextHandler, PC_TYPES> text{};
  std::array<PcBinHandler, PC_CODES> bin{};

  Tables() {
    auto t = [this](int type, PcTextHandler h) { text[static_cast<size_t>(type)] = h; };
    auto b = [this](int code, PcBinHandler h) { bin[static_cast<size_t>(code)] = h; };
    t(10, PROTOCOL_rcvTalk);
    t(11, PROTOCOL_rcvDx);
    t(12, PROTOCOL_rcvAnnounce);
    t(13, PROTOCOL_rcvConferenceOn);
    t(14, PROTOCOL_rcvConferenceOff);
    t(15, PROTOCOL_rcvConference);
    t(16, PROTOCOL_rcvUserAdd);
    t(17, PROTOCOL_rcvUserDel);
    t(18, PROTOCOL_rcvGreeting);
    t(19, PROTOCOL_rcvNodeAdd);
    t(20, PROTOCOL_rcvSendLists);
    t(21, PROTOCOL_rcvNodeDel);
    t(22, PROTOCOL_rcvInitDone);
    t(23, PROTOCOL_rcvWwv);
    t(24, PROTOCOL_rcvHere);
    t(25, PROTOCOL_rcvMergeRequest);
    t(26, PROTOCOL_rcvMergedDx);
    t(27, PROTOCOL_rcvMergedWwv);
    t(28, PROTOCOL_rcvMailHeader);
    t(29, PROTOCOL_rcvMailText);
    t(30, PROTOCOL_rcvMailAck);
    t(31, PROTOCOL_rcvMailAck);
    t(32, PROTOCOL_rcvMailEnd);
    t(33, PROTOCOL_rcvMailFiled);
    t(34, PROTOCOL_rcvRCmd);
    t(35, PROTOCOL_rcvRAnswer);
    t(39, PROTOCOL_rcvNodeDisconnect);
    t(41, PROTOCOL_rcvUserInfo);
    t(42, PROTOCOL_rcvMailAbort);
    t(44, PROTOCOL_rcvDbRequest);
    t(45, PROTOCOL_rcvDbAnswer);
    t(46, PROTOCOL_rcvDbEnd);
    t(50, PROTOCOL_rcvUserCount);
    t(51, PROTOCOL_rcvPing);
    t(61, PC9X_rcvSpot);
    t(73, PROTOCOL_rcvWcy);
    t(84, PROTOCOL_rcvRCmdUser);
    t(85, PROTOCOL_rcvRAnswerUser);
    for (int type = 90; type <= 99; ++type) t(type, PC9X_rcvOther);
    t(92, PC9X_rcvRoute);
    t(93, PC9X_rcvTalk);

    b(0, PROTOCOL_binInitDone);
    b(1, PROTOCOL_binNodeAdd);
    b(2, PROTOCOL_binNodeDel);
    b(3, PROTOCOL_binUserAdd);
    b(4, PROTOCOL_binUserDel);
    b(5, PROTOCOL_binNodeDisconnect);
    b(10, PROTOCOL_binHere);
    b(11, PROTOCOL_binUserInfo);
    b(12, PROTOCOL_binPing);
    b(13, PROTOCOL_binUserCount);
    b(60, PROTOCOL_binInitRequest);
    b(64, PROTOCOL_binDx);
    b(65, PROTOCOL_binWwv);
    b(66, PROTOCOL_binAnnounce);
    b(67, PROTOCOL_binTalk);
    b(68, PROTOCOL_binMergeRequest);
    b(69, PROTOCOL_binMergedDx);
    b(70, PROTOCOL_binMergedWwv);
    b(71, PROTOCOL_binWcy);
    b(95, PROTOCOL_binMailHeader);
    b(96, PROTOCOL_binMailAck);
    b(97, PROTOCOL_binMailText);
    b(98, PROTOCOL_binMailAck);
    b(99, PROTOCOL_binMailEnd);
    b(100, PROTOCOL_binMailFiled);
    b(101, PROTOCOL_binMailAbort);
    b(140, PROTOCOL_binConferenceOn);
    b(141, PROTOCOL_binConferenceOff);
    b(142, PROTOCOL_binConference);
    b(160, PROTOCOL_binDbRequest);
    b(161, PROTOCOL_binDbAnswer);
    b(162, PROTOCOL_binDbEnd);
    b(200, PROTOCOL_binRCmd);
    b(201, PROTOCOL_binRAnswer);
    b(202, PROTOCOL_binRCmdUser);
    b(203, PROTOCOL_binRAnswerUser);
  }
};

Tables& tables() {
  static Tables t;
  return t;
}

constexpr int PC_IGNORED = 38;

bool isNodeChannel(int channel) { return channel >= 0 && channel < CHAN_COUNT; }

// A final remainder "H" and digits: the hop field without its caret.
bool isBareHopField(std::string_view rest) {
  if (rest.size() < 2 || rest[0] != 'H') return false;
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i] < '0' || rest[i] > '9') return false;
  return true;
}

void blankLineBreaks(std::string& text) {
  // A frame rarely has one: three quick looks before a walk.
  const char* t = text.data();
  size_t n = text.size();
  if (!std::memchr(t, '\r', n) && !std::memchr(t, '\n', n) && !std::memchr(t, '\0', n)) return;
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
}

// A binary record as a log text: printable bytes as they are, others as
// "\xNN".
std::string recordText(std::string_view record) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(record.size() * 2);
  for (char ch : record) {
    auto u = static_cast<unsigned char>(ch);
    if (u >= 0x20 && u < 0x7F && u != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 0xF];
    }
  }
  return out;
}

bool heldBackUntilReady(int type) { return type == 16 || type == 17 || type == 19 || type == 21; }

}  // namespace

// ---- Parsing

int PROTOCOL_splitFields(std::string_view line, PcFrame& frame) {
  frame.text.assign(line);
  blankLineBreaks(frame.text);
  frame.count = 0;
  const char* t = frame.text.data();
  size_t size = frame.text.size();
  size_t pos = 5;
  while (pos < size && frame.count < PC_MAX_FIELDS) {
    auto n = static_cast<size_t>(frame.count);
    const void* caret = std::memchr(t + pos, '^', size - pos);
    if (caret == nullptr) {
      if (isBareHopField(std::string_view(t + pos, size - pos))) {
        frame.start[n] = static_cast<uint32_t>(pos);
        frame.length[n] = static_cast<uint32_t>(size - pos);
        ++frame.count;
      }
      break;
    }
    size_t at = static_cast<size_t>(static_cast<const char*>(caret) - t);
    frame.start[n] = static_cast<uint32_t>(pos);
    frame.length[n] = static_cast<uint32_t>(at - pos);
    ++frame.count;
    pos = at + 1;
  }
  return frame.count;
}

const PcFrame& PROTOCOL_frame() { return parsed; }

// ---- Dispatch tables

PcTextHandler PROTOCOL_textHandler(int type) {
  if (type < 0 || type >= PC_TYPES) return nullptr;
  return tables().text[static_cast<size_t>(type)];
}

PcBinHandler PROTOCOL_binHandler(int code) {
  if (code < 0 || code >= PC_CODES) return nullptr;
  return tables().bin[static_cast<size_t>(code)];
}

PcTextHandler PROTOCOL_setTextHandler(int type, PcTextHandler handler) {
  if (type < 0 || type >= PC_TYPES) return nullptr;
  PcTextHandler old = tables().text[static_cast<size_t>(type)];
  tables().text[static_cast<size_t>(type)] = handler;
  return old;
}

PcBinHandler PROTOCOL_setBinHandler(int code, PcBinHandler handler) {
  if (code < 0 || code >= PC_CODES) return nullptr;
  PcBinHandler old = tables().bin[static_cast<size_t>(code)];
  tables().bin[static_cast<size_t>(code)] = handler;
  return old;
}

// ---- Input

void PROTOCOL_input(int channel, std::string_view frame) {
  if (!isNodeChannel(channel)) return;
  if (CHAN_binary[static_cast<size_t>(channel)] == 1)
    PROTOCOL_binInput(channel, frame);
  else
    PROTOCOL_textInput(channel, frame);
}

void PROTOCOL_textInput(int channel, std::string_view received) {
  if (!isNodeChannel(channel)) return;
  // Line-end residue: line feeds before the line (the second half of a CR
  // LF pair) and line ends after it.
  while (!received.empty() && received.front() == '\n') received.remove_prefix(1);
  while (!received.empty() && (received.back() == '\n' || received.back() == '\r')) received.remove_suffix(1);
  static std::string line;  // a frame at a time; its memory is kept from frame to frame
  line.assign(received);

  if (LINK_option(channel, LINK_ASUSER)) {
    PROTOCOL_dxLineToPc11(channel, line);
    if (line.size() < 4 || line.compare(2, 2, "11") != 0) return;
  }
  if (line.empty()) return;
  if (line.size() < 3 || line.size() > PC9X_maxLine(channel) || line.compare(0, 2, "PC") != 0) {
    if (line.compare(0, 4, "<CLU") == 0)
      PROTOCOL_rivErorAnswer(channel, line);
    else if (LINK_state[static_cast<size_t>(channel)] == LINK_READY)
      PROTOCOL_dropLink(channel);
    return;
  }

  parsed.line = line;
  PROTOCOL_splitFields(line, parsed);
  parsed.type = TOOLS_atoi(std::string_view(line).substr(2));

  int result;
  if (parsed.type == PC_IGNORED) {
    result = 0;
  } else {
    PcTextHandler handler = PROTOCOL_textHandler(parsed.type);
    result = handler ? handler(channel, parsed.count, parsed) : LOG_PROTOCOL_UNKNOWN;
  }
  if (result != 0) LOG_limited(channel, 0, result, parsed.line);
}

void PROTOCOL_binInput(int channel, std::string_view record) {
  if (!isNodeChannel(channel)) return;
  auto c = static_cast<size_t>(channel);
  const auto* p = reinterpret_cast<const uint8_t*>(record.data());
  int length = record.size() >= 2 ? CLU_length(p) : -1;
  // A record too short to hold its type code, or shorter than its length
  // says, cannot be checked: it counts as a bad one.
  bool bad = length < 2 || record.size() < static_cast<size_t>(length) + 2;
  if (!bad) bad = CLU_checksum(p, length) != p[2];
  if (bad) {
    BUFFERS_printf(CHAN_CONSOLE, BUFFERS_OUT, "*** Protocol error : received bad CRC on stream %d.\n", channel);
    int before = LINK_badCrc[c];
    if (LINK_badCrc[c] < 255) ++LINK_badCrc[c];
    LOG_limited(channel, 0, LOG_BAD_CRC, "link is being disconnected");
    if (before >= 2) {
      LIFE_disconnected(channel);
      SWITCH_disconnect(channel);
      LINK_badCrc[c] = 0;
    }
    return;
  }
  LINK_badCrc[c] = 0;
  int code = p[3];
  PcBinHandler handler = PROTOCOL_binHandler(code);
  int result = handler ? handler(channel, p + 4, length - 2) : PC_BAD_CODE;
  if (result != 0) LOG_limited(channel, 0, result, recordText(record.substr(0, static_cast<size_t>(length) + 2)));
}

// ---- Envelope

bool PROTOCOL_hasHopField(int type) {
  // Remote commands and their answers travel without hop field.
  if (type == 10 || type == 40 || type == 51 || type == 84 || type == 85) return false;
  if (type >= 25 && type <= 38) return false;
  if (type >= 42 && type <= 48) return false;
  return true;
}

bool PROTOCOL_hasTilde(int type) {
  switch (type) {
    case 10: case 11: case 12: case 15: case 18: case 23:
    case 26: case 27: case 28: case 29:
    case 34: case 35: case 36: case 37: case 38:
    case 41: case 45: case 84: case 85:
      return true;
    default:
      return false;
  }
}

std::string PROTOCOL_textLine(int type, std::string_view text, int hops) {
  std::string line(text);
  blankLineBreaks(line);
  if (PROTOCOL_hasHopField(type)) {
    line += 'H';
    line += std::to_string(hops);
    line += '^';
  }
  if (PROTOCOL_hasTilde(type)) line += '~';
  line += '\n';
  return line;
}

std::string PROTOCOL_fieldText(std::string_view text) {
  if (text.empty()) return " ";
  return CLU_cleanText(text);
}

std::string PROTOCOL_textFrame(int type, std::initializer_list<std::string_view> fields) {
  std::string frame = "PC";
  if (type >= 0 && type < 10) frame += '0';
  frame += std::to_string(type);
  frame += '^';
  for (std::string_view f : fields) {
    frame += PROTOCOL_fieldText(f);
    frame += '^';
  }
  return frame;
}

// ---- Relay

bool PROTOCOL_otherLink(int source) {
  return CHAN_kind.any(CHAN_FIRST_STREAM, CHAN_lastStream(),
                       [source](int ch, int kind) { return ch != source && (kind & KIND_NODE); });
}

int PROTOCOL_broadcast(int source, std::string_view origin, int type, std::string_view text,
                       std::span<const uint8_t> record, int hops, int only, int zone, std::string_view pc9x) {
  int first = CHAN_FIRST_STREAM, last = CHAN_lastStream();
  if (only != 0) {
    if (!CHAN_isStream(only)) return 0;
    first = last = only;
  }
  bool binaryForm = record.size() >= static_cast<size_t>(CLU_FIRST_FIELD) &&
                    record.size() - 2 <= static_cast<size_t>(CLU_MAX_LENGTH);
  CluRecord copy;
  // The PC9x form of a classic frame, made once (its records carry time
  // stamps) for the first link that speaks PC9x.
  std::vector<std::string> pc9xForms;
  bool translated = false, classicForm = false;
  int sent = 0;
  for (int ch = first; ch <= last; ++ch) {
    auto c = static_cast<size_t>(ch);
    if (ch == source || !(CHAN_kind[c] & KIND_NODE)) continue;
    if (LINK_hops(ch, {}, ch, LINK_ASUSER, 0, 100) != 0) continue;
    if (LINK_state[c] != LINK_READY && heldBackUntilReady(type)) continue;
    int h = LINK_hops(ch, origin, source, type, 0, hops);
    if (h < 1 || h > 99) continue;
    if (!FILTER_zoneOk(ch, FILTER_OUTGOING, zone)) continue;
    if (CHAN_binary[c] == 1) {
      // A frame without binary form goes on to the text links only.
      if (!binaryForm) continue;
      copy.assign(record.begin(), record.end());
      copy[4] = static_cast<uint8_t>(h);
      CLU_seal(copy.data(), static_cast<int>(copy.size()) - 2);
      if (type != 10) copy[0] |= CLU_RELAY_MARK;
      BUFFERS_addBuff_sized(ch, reinterpret_cast<const char*>(copy.data()), BUFFERS_OUT, copy.size());
    } else if (PC9X_active(ch)) {
      if (pc9x == PC9X_SKIP) continue;
      if (!pc9x.empty()) {
        BUFFERS_addBuff(ch, PC9X_line(pc9x, h), BUFFERS_OUT);
      } else {
        if (!translated) {
          pc9xForms = PC9X_translate(source, type, text, classicForm);
          translated = true;
        }
        if (classicForm) {
          BUFFERS_addBuff(ch, PROTOCOL_textLine(type, text, h), BUFFERS_OUT);
        } else {
          if (pc9xForms.empty()) continue;
          for (const auto& form : pc9xForms) BUFFERS_addBuff(ch, PC9X_line(form, h), BUFFERS_OUT);
        }
      }
    } else {
      BUFFERS_addBuff(ch, PROTOCOL_textLine(type, text, h), BUFFERS_OUT);
    }
    ++sent;
  }
  return sent;
}

// ---- Common checks

PcCheck PROTOCOL_checkText(int channel, const PcFrame& frame, int fields, bool orMore,
                           std::initializer_list<int> calls, std::string_view origin) {
  PcCheck check;
  if (orMore ? frame.count < fields : frame.count != fields) {
    check.result = LOG_BADNUMARG;
    return check;
  }
  for (int n : calls) {
    if (!TOOLS_isCallsign(frame.field(n))) {
      check.result = LOG_BADCALL;
      return check;
    }
  }
  if (LINK_hops(channel, origin, channel, frame.type, 1, 100) == 0) return check;
  check.hops = PROTOCOL_hasHopField(frame.type) ? LINK_hopField(channel, origin, frame.last(), frame.type) : 99;
  check.go = true;
  return check;
}

PcCheck PROTOCOL_checkBin(int channel, const CluReader& reader, int type,
                          std::initializer_list<std::string_view> calls, std::string_view origin) {
  PcCheck check;
  check.result = reader.end();
  if (check.result != 0) return check;
  for (std::string_view call : calls) {
    if (!TOOLS_isCallsign(call)) {
      check.result = LOG_BADCALL;
      return check;
    }
  }
  if (LINK_hops(channel, origin, channel, type, 1, 100) == 0) return check;
  check.hops = LINK_hopByte(channel, origin, reader.hop(), type);
  check.go = true;
  return check;
}

// ---- Links

void PROTOCOL_dropLink(int channel) {
  if (!CHAN_isStream(channel)) return;
  SWITCH_disconnect(channel);
  LIFE_disconnected(channel);
}
