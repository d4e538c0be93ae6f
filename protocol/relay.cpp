/*
 * Handles the items nodes pass to one another: DX spots, announcements, talk, conference lines,
 * WWV and WCY reports, user information, and merge requests with their answers. Each kind comes in
 * as a text frame (rcv handlers, checked by PROTOCOL_checkText) or as a binary record (bin
 * handlers, read with CluReader and checked by PROTOCOL_checkBin). Both lead into one send
 * function, which also serves items made on this node. A send function runs the loop and zone
 * checks, stores the item where it has a store, tells relay listeners, and builds both a text
 * frame and a CluRecord for PROTOCOL_broadcast. It then shows one line per form to the local users
 * whose options and filters accept the item, through UserLines.
 */
#include "protocol/relay.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "commands/cmdstate.h"
#include "commands/filter.h"
#include "commands/settings.h"
#include "core/blocks.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/nodes.h"
#include "filters/userfilters.h"
#include "protocol/binfields.h"
#include "protocol/link.h"
#include "protocol/pc9x.h"
#include "protocol/protocol.h"
#include "protocol/relay_events.h"
#include "protocol/topology.h"
#include "refdata/bands.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "refdata/broadcast.h"
#include "refdata/geo.h"
#include "refdata/nodetime.h"
#include "refdata/packtime.h"
#include "refdata/textnum.h"
#include "refdata/tools.h"
#include "store/spotaddr.h"
#include "store/spots.h"
#include "transport/switch.h"
#include "store/user_record.h"
#include "store/users.h"
#include "transport/buffers.h"

namespace {

// Ends the user lines of spots, announcements, WWV and WCY reports. The form without bells is made
// by stripping it with TOOLS_stripBell.
constexpr char BEL = '\x07';
// The longest callsign kept. It caps the spotter in the "DX de" head and the node, user and
// speaker of talk and conference items.
constexpr size_t CALL_MAX = 9;
// Announcement text beyond this is dropped before the dupe check, so the check and the stored copy
// see the same cut text.
constexpr size_t ANNOUNCE_TEXT_MAX = 200;
// Talk text beyond this is cut before control characters are blanked and the item is delivered.
constexpr size_t TALK_TEXT_MAX = 200;
// Conference text beyond this is cut before it goes to links and local users.
constexpr size_t CONFERENCE_LINE_MAX = 128;

// The callsign in row 0, index 0 of the node table. Origins are compared with it to detect loops
// and to tell local delivery from forwarding.
std::string thisNode() { return NODES_getCall(0, 0); }

// A text no longer than `max` is returned whole.
std::string cut(std::string_view text, size_t max) { return std::string(text.substr(0, max)); }

// Frequency in tenths of a kHz as "whole.tenth", written at `out` (room for
// 24 characters); returns its length.
size_t writeFrequency(char* out, int64_t frequency) {
  // A negative frequency is written as 0.0.
  if (frequency < 0) frequency = 0;
  // The whole kHz are bounded to 21 characters, which leaves room in the 24 for the dot and the
  // tenth. For example, 140253 is written as "14025.3", length 7.
  char* end = std::to_chars(out, out + 21, frequency / 10).ptr;
  *end++ = '.';
  *end++ = static_cast<char>('0' + frequency % 10);
  return static_cast<size_t>(end - out);
}

// Gives the string form of writeFrequency, for text frames and CC11 lines. For example, 70123
// becomes "7012.3".
std::string frequencyText(int64_t frequency) {
  char text[24];
  return std::string(text, writeFrequency(text, frequency));
}

// Packs the three numbers into one long: SFI in bits 0 to 8, A in bits 9 to 17, K in bits 18 to
// 21. Higher bits are lost. For example, SFI 150, A 12, K 3 gives 150 + 6144 + 786432 = 792726.
uint32_t packWx(int sfi, int a, int k) {
  return (static_cast<uint32_t>(sfi) & 0x1FF) | ((static_cast<uint32_t>(a) & 0x1FF) << 9) |
         ((static_cast<uint32_t>(k) & 0xF) << 18);
}

// The reverse of packWx, used by the binary WWV, WCY and merged WWV readers.
void unpackWx(uint32_t v, int& sfi, int& a, int& k) {
  sfi = static_cast<int>(v & 0x1FF);
  a = static_cast<int>((v >> 9) & 0x1FF);
  k = static_cast<int>((v >> 18) & 0xF);
}

// The time "hh00" of an hour field ("9", " 9", "09").
std::string hourTime(std::string_view field) {
  char buffer[16];
  // The hour is taken modulo 100, so "9" and " 9" both give "0900". Callers first refuse hour
  // fields of three or more characters.
  std::snprintf(buffer, sizeof buffer, "%02d00", TOOLS_atoi(field) % 100);
  return buffer;
}

// The hour field of a time "hhmm": at most two characters, right-aligned,
// a leading "0" dropped.
std::string hourField(std::string_view time) {
  // "0900" becomes " 9" and "1300" stays "13". A time shorter than two characters is returned as
  // it is.
  std::string hour(time.substr(0, 2));
  if (hour.size() == 2 && hour[0] == '0') hour[0] = ' ';
  return hour;
}

bool userChannel(int c) {
  // A channel with no callsign yet is never treated as a user.
  if (CHAN_call[static_cast<size_t>(c)].empty()) return false;
  int kind = CHAN_kind[static_cast<size_t>(c)];
  // User or hidden channels count, unless they carry the KIND_FILTER_PLUS bit.
  return (kind & (KIND_USER | KIND_HIDDEN)) && !(kind & KIND_FILTER_PLUS);
}

// An empty field also counts as blank.
bool blankField(std::string_view f) { return f.find_first_not_of(' ') == std::string_view::npos; }

// Callsign comparison without SSID.
std::string_view baseOf(std::string_view call) { return call.substr(0, call.find('-')); }

// An item from a link that names this node as the node where it entered the
// network: this node made no such item, so it is forged or has gone round a
// loop.  A link that logs in like a user is the exception: its spots become
// frames of this node.
bool forgedOrigin(int channel, std::string_view origin) {
  // Only node-kind streams that do not log in as a user are checked. The console and user channels
  // pass.
  if (!CHAN_isStream(channel) || !(CHAN_kind[static_cast<size_t>(channel)] & KIND_NODE) ||
      LINK_option(channel, LINK_ASUSER))
    return false;
  // An empty origin is never taken as forged.
  return !origin.empty() && origin == thisNode();
}

// The line a local user is shown of an item, by the user's options (the one
// place where a user's line format is chosen): the classic line, with or
// without its bells, the CC11 line of a spot (built for the first user who
// wants it), or an announcement in the "To ALL de" form.  Each form is
// built once for all the users, its telnet form too (for the first user who
// takes it that way), and queued to each (BUFFERS_addShared).
struct UserLines {
  // One built line, with its telnet form made the first time it is queued.
  struct Form {
    std::string text;
    SwitchLine telnet;  // the telnet form, once made
  };
  // Set by the constructor, or written in place by writeDxLine for spots. The other forms are
  // derived from it.
  Form line;   // with its bells
  // Empty until quietForm needs it.
  Form quiet;  // without
  // Set only for spots. It builds the CC11 line, and it points at locals of PROTOCOL_sendDx, so it
  // is cleared before that call returns.
  std::function<std::string()> makeCc11;  // spots only
  // Set by PROTOCOL_sendAnnounce so that VE7CC and ANNOUNCE_TO users get the "To ..." forms.
  bool toForm = false;                    // announcements: "To " before the label
  // Each stays empty until forUser first picks it.
  Form cc11, toLine, toQuiet;

  UserLines() = default;
  // Used for announcements, WWV and WCY. PROTOCOL_sendDx instead reuses one static object and
  // writes line.text directly.
  explicit UserLines(std::string text) { line.text = std::move(text); }

  // Empty again, the memory of the strings kept.
  void reset() {
    // Every form is cleared, the telnet wire too, so the next item cannot pick up a line or telnet
    // form of the last one. Only the capacity is kept.
    for (Form* form : {&line, &quiet, &cc11, &toLine, &toQuiet}) {
      form->text.clear();
      form->telnet.wire.clear();
      form->telnet.at = UINT64_MAX;
    }
    makeCc11 = nullptr;
    toForm = false;
  }

  // The form without bells, made for the first user who wants it.
  Form& quietForm() {
    // An empty text means the form has not been made yet for this item.
    if (quiet.text.empty()) {
      quiet.text = line.text;
      TOOLS_stripBell(quiet.text);
    }
    return quiet;
  }

  Form& forUser(uint32_t options, bool noBell) {
    // CC11 is checked first, so a VE7CC user gets the CC11 line of a spot even when the bell
    // setting differs.
    if (makeCc11 && (options & USEROPT_VE7CC)) {
      if (cc11.text.empty()) cc11.text = makeCc11();
      return cc11;
    }
    if (toForm && (options & (USEROPT_VE7CC | USEROPT_ANNOUNCE_TO))) {
      // Both "To" forms are built together from the line and its quiet form. The choice between
      // them then follows only noBell.
      if (toLine.text.empty()) {
        toLine.text = "To " + line.text;
        toQuiet.text = "To " + quietForm().text;
      }
      return noBell ? toQuiet : toLine;
    }
    // The plain choice: the line without bells when the user's setting or the broadcast says so,
    // else the line with them.
    return noBell ? quietForm() : line;
  }

  void queue(int c, uint32_t options, bool noBell) {
    Form& form = forUser(options, noBell);
    // The telnet encoding is done once per form and then shared by every later user who gets that
    // form.
    if (form.telnet.wire.empty()) SWITCH_telnetForm(form.telnet.wire, form.text.data(), form.text.size());
    BUFFERS_addShared(c, form.text, form.telnet);
  }
};

// Shows an announcement or a WWV or WCY report to the local users of the
// audience that want it: TOOLS_broadcast's receivers, less those whose
// option turns the kind off or whose filter of the kind drops the item.
void showToUsers(UserLines& lines, const FilterItem& item, int audience, int beepClass, int zone,
                 uint32_t offOption) {
  // The filters are refreshed before the walk so that USERFILTER_passes sees the current ones.
  USERFILTER_refresh();
  CHAN_forStations(KIND_USER | KIND_HIDDEN, [&](int c) {
    bool noBell = false;
    // TOOLS_broadcastReaches decides on audience, beep class and zone, and sets noBell for this
    // user.
    if (!TOOLS_broadcastReaches(c, audience, beepClass, zone, noBell)) return;
    uint32_t options = 0;
    // The user's filter for this kind may drop the item. It also returns the user's option bits.
    if (!USERFILTER_passes(c, item.kind, item, options)) return;
    // An option such as USEROPT_NO_WWV turns the kind off for the user. An offOption of 0 turns
    // nothing off.
    if (offOption && (options & offOption)) return;
    lines.queue(c, options, noBell);
  });
}

// Zero or a negative number gives an empty field, so unknown numbers leave their CC11 field empty.
std::string numberText(int n) { return n > 0 ? std::to_string(n) : std::string(); }

// A spot that could not be stored is neither shown nor relayed: the sysop
// console hears of it once a minute at most while that lasts (the store
// logs it as often).
void notStored() {
  // Static across calls: the time of the last message, and whether any has been printed yet.
  static int64_t told = 0;
  static bool once = false;
  int64_t now = CLOCK_now();
  // The first failure is always printed. After that, only when 60 or more seconds of CLOCK_now
  // have passed. For example, failures at 100, 130 and 161 print at 100 and 161.
  if (once && now - told < 60) return;
  once = true;
  told = now;
  BUFFERS_printf(CHAN_CONSOLE, BUFFERS_OUT, "*** DX spots cannot be stored (%s): they are not shown or relayed.\n",
                 SPOTS_lastFailure().c_str());
}

// The DX call of a spot from a link, text or binary: one word of printable
// characters (a blank or a control character would break the columns of
// the "DX de" line every logging program reads).
bool dxCallOk(std::string_view call) {
  // An empty call is refused.
  if (call.empty()) return false;
  for (char c : call)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return false;
  return true;
}

// A frame handler's result for a spot this node could not store: already
// reported (above), not a fault of the link's frame.
int linkResult(int result) { return result == LOG_FILE_IO_ERROR ? 0 : result; }

}  // namespace

// The frequency of a text field: kHz with a fraction, times ten, the
// second decimal and beyond dropped.
int64_t PROTOCOL_frequencyOf(std::string_view field) {
  // The usual field, up to 8 digits and a fraction of up to 4, read
  // directly: the same value strtod gives, without its cost.
  size_t dot = field.find('.');
  // The text before the first dot, or the whole field when there is no dot.
  std::string_view whole = field.substr(0, dot);
  // The text after the first dot. Any later dot lands here and sends the field to strtod.
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : field.substr(dot + 1);
  auto digits = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // The fast path needs 1 to 8 digits, then at most 4 fraction digits, with no sign or blanks.
  if (!whole.empty() && whole.size() <= 8 && fraction.size() <= 4 && digits(whole) && digits(fraction)) {
    int64_t kHz = 0;
    for (char c : whole) kHz = kHz * 10 + (c - '0');
    // Only the first fraction digit is used, and it is truncated, not rounded. For example,
    // "14025.37" gives 14025 * 10 + 3 = 140253.
    return kHz * 10 + (fraction.empty() ? 0 : fraction[0] - '0');
  }
  // Any other field is parsed by strtod on a copy, because the view has no terminating NUL. Text
  // strtod cannot read gives 0.
  std::string text(field);
  double kHz = std::strtod(text.c_str(), nullptr);
  // NaN, a negative value or one above 1e12 kHz gives 0. The bound keeps kHz * 10 inside int64_t.
  if (!(kHz >= 0) || kHz > 1e12) return 0;
  // The small addition keeps a product such as 14025.3 * 10, which may come out just below 140253,
  // from truncating one tenth low.
  return static_cast<int64_t>(kHz * 10.0 + 0.000001);
}

// ---- Lines

namespace {

// The DX line of a spot, into `out` (whose memory is kept).
void writeDxLine(std::string& out, std::string_view spotter, int64_t frequency, std::string_view dxCall,
                 std::string_view comment, std::string_view time) {
  // Every spot makes one: the 78 bytes are laid out in place on blanks.
  constexpr size_t HEAD_AT = 6, HEAD = 19, WHO_COL = 9, CALL_COL = 12, BODY_AT = 26, BODY = 43, TIME_AT = 70,
                   SIZE = 78;
  // The line is exactly 78 bytes, the newline included, and starts as all blanks.
  char line[SIZE];
  std::memset(line, ' ', SIZE);
  std::memcpy(line, "DX de ", HEAD_AT);
  // Columns 6..24: spotter with ":" and the frequency right-aligned (what
  // does not fit is cut).
  char freq[24];
  // The frequency of a single spot is never longer than 23 characters, so it fits the 24-byte
  // buffer.
  size_t freqSize = writeFrequency(freq, frequency);
  // The spotter is first capped at CALL_MAX characters.
  size_t who = spotter.size() < CALL_MAX ? spotter.size() : CALL_MAX;
  // If the spotter, its colon and the frequency exceed 19 columns, the spotter is cut to make
  // room. For example, with frequency "10368100.0" (10 characters) a 9-character spotter is cut to
  // 19 - 1 - 10 = 8.
  if (who + 1 + freqSize > HEAD) who = freqSize < HEAD - 1 ? HEAD - 1 - freqSize : 0;
  // Sized beyond 19 so that a frequency placed right after a long spotter can be written whole
  // before it is cut.
  char head[HEAD + 24 + CALL_MAX];
  std::memset(head, ' ', sizeof head);
  std::memcpy(head, spotter.data(), who);
  head[who] = ':';
  // The frequency never starts before head column 9, nor before the column right after the colon.
  size_t whoCol = who + 1 < WHO_COL ? WHO_COL : who + 1;
  // Right-aligned to end at column 19 when it fits. Otherwise it goes right after the colon, and
  // the copy below cuts what runs past 19. For example, "G4ABC" with "14025.0" puts the colon at 5
  // and the frequency at 12 to 18.
  size_t freqAt = freqSize < HEAD - whoCol ? HEAD - freqSize : whoCol;
  std::memcpy(head + freqAt, freq, freqSize);
  // Only the first 19 head bytes go into the line. This is the cut of a frequency that does not
  // fit.
  std::memcpy(line + HEAD_AT, head, HEAD);
  // Columns 26..68: the DX call, blanks to its room, a blank, the comment.
  size_t callSize = dxCall.size() < BODY ? dxCall.size() : BODY;
  std::memcpy(line + BODY_AT, dxCall.data(), callSize);
  // The comment starts one past a 12-character call field, or one past the call when it is longer.
  // For example, an 11-character call gives 13, and a 14-character call gives 15.
  size_t commentAt = (dxCall.size() < CALL_COL ? CALL_COL : dxCall.size()) + 1;
  // A call that fills the body leaves no room, and then no comment is written.
  if (commentAt < BODY) {
    size_t room = BODY - commentAt;
    std::memcpy(line + BODY_AT + commentAt, comment.data(), comment.size() < room ? comment.size() : room);
  }
  std::string_view hhmm = time.substr(0, 4);
  // The time's first four characters end at column 73. A shorter time is moved right, so "123"
  // lands at 71 to 73.
  std::memcpy(line + TIME_AT + 4 - hhmm.size(), hhmm.data(), hhmm.size());
  // Columns 74 to 77 hold "Z", two bells and the newline, which is the 78th byte.
  line[TIME_AT + 4] = 'Z';
  line[TIME_AT + 5] = BEL;
  line[TIME_AT + 6] = BEL;
  line[TIME_AT + 7] = '\n';
  out.assign(line, SIZE);
}

}  // namespace

std::string PROTOCOL_dxLine(std::string_view spotter, int64_t frequency, std::string_view dxCall,
                            std::string_view comment, std::string_view time) {
  // Returns a fresh string. PROTOCOL_sendDx writes into a reused buffer instead.
  std::string line;
  writeDxLine(line, spotter, frequency, dxCall, comment, time);
  return line;
}

std::string PROTOCOL_cc11Line(int64_t frequency, std::string_view dxCall, std::string_view date,
                              std::string_view time, std::string_view comment, std::string_view spotter,
                              std::string_view origin, const FilterPlace& dxPlace, const FilterPlace& spotterPlace) {
  // A caret or a control character inside a value would shift every later field of the
  // caret-joined line, so each is made a blank.
  auto field = [](std::string_view text) {
    std::string f;
    for (char c : text) f += (c == '^' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    return f;
  };
  // " 5-Mar-2026" -> "05-Mar-2026"
  std::string d;
  for (char c : date)
    if (c != ' ') d += c;
  // Only a 10-character date gets the leading zero. Other lengths pass unchanged.
  if (d.size() == 10) d = "0" + d;
  auto place = [&](const FilterPlace& p, int what) -> std::string {
    // A place that was not found leaves the field empty. `what` selects 0 number, 1 ITU zone, 2 CQ
    // zone, or else the name.
    if (!p.found) return {};
    switch (what) {
      case 0:
        return numberText(p.number);
      case 1:
        return numberText(p.itu);
      case 2:
        return numberText(p.cq);
      default:
        return field(p.name);
    }
  };
  // Positions 14, 15, 18 and 19 stay empty. The others hold the spot, the DX place first, then the
  // spotter's place.
  std::string fields[20] = {"CC11",
                            frequencyText(frequency),
                            field(dxCall),
                            d,
                            std::string(time.substr(0, 4)) + "Z",
                            field(comment),
                            field(spotter),
                            place(dxPlace, 0),
                            place(spotterPlace, 0),
                            field(origin),
                            place(dxPlace, 1),
                            place(dxPlace, 2),
                            place(spotterPlace, 1),
                            place(spotterPlace, 2),
                            "",
                            "",
                            place(dxPlace, 3),
                            place(spotterPlace, 3),
                            "",
                            ""};
  std::string line;
  // Twenty fields make nineteen carets. Empty fields still hold their place.
  for (int i = 0; i < 20; ++i) {
    if (i) line += '^';
    line += fields[i];
  }
  line += '\n';
  return line;
}

// Gives "<label> de <sender>: <text>" with one bell. UserLines derives the "To " and quiet forms
// from it.
std::string PROTOCOL_announceLine(std::string_view label, std::string_view sender, std::string_view text) {
  std::string line(label);
  line += " de ";
  line += sender;
  line += ": ";
  line += text;
  line += BEL;
  line += '\n';
  return line;
}

// Gives "<target> de <sender>: <hhmmZ> <message>". A blank stands in for the bell, so the line's
// length does not depend on `bell`.
std::string PROTOCOL_talkLine(std::string_view target, std::string_view sender, std::string_view time,
                              std::string_view message, bool bell) {
  std::string line(target);
  line += " de ";
  line += sender;
  line += ": <";
  line += time;
  line += "Z> ";
  line += message;
  line += bell ? BEL : ' ';
  line += '\n';
  return line;
}

// Control characters in the text become blanks. The line carries no bell.
std::string PROTOCOL_conferenceLine(std::string_view speaker, std::string_view text) {
  std::string line = "de ";
  line += speaker;
  line += ": ";
  line += TOOLS_blankControls(text);
  line += '\n';
  return line;
}

// The spotter and colon are padded to 7, the comment padded to 30 and cut at 60, and only the
// time's first four characters are used.
std::string PROTOCOL_wwvLine(std::string_view spotter, int solarFlux, int aIndex, int kIndex,
                             std::string_view comment, std::string_view time) {
  std::string who(spotter);
  who += ':';
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "WWV de %-7s SFI=%d A=%d K=%d %-30.60s %4.4sZ%c%c\n", who.c_str(), solarFlux,
                aIndex, kIndex, std::string(comment).c_str(), std::string(time).c_str(), BEL, BEL);
  return buffer;
}

// K, ExpK, A, R and SFI are printed as given. SA and GMF are cut to 3 characters and aurora to 6.
std::string PROTOCOL_wcyLine(std::string_view spotter, int kIndex, int expectedK, int aIndex, int r, int solarFlux,
                             std::string_view sa, std::string_view gmf, std::string_view aurora) {
  std::string who(spotter);
  who += ':';
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "WCY de %-9s K=%d ExpK=%d A=%-3d R=%-3d SFI=%-3d SA=%-3.3s GMF=%-3.3s Au=%.6s%c%c\n",
                who.c_str(), kIndex, expectedK, aIndex, r, solarFlux, std::string(sa).c_str(),
                std::string(gmf).c_str(), std::string(aurora).c_str(), BEL, BEL);
  return buffer;
}

// The first flag found in the order ALL, LOCAL, SYSOP, CLUSTER wins. No flag gives "ALL", and
// ANN_WEATHER does not change the label.
const char* PROTOCOL_announceLabel(int flags) {
  if (flags & ANN_ALL) return "ALL";
  if (flags & ANN_LOCAL) return "LOCAL";
  if (flags & ANN_SYSOP) return "SYSOP";
  if (flags & ANN_CLUSTER) return "CLUSTER";
  return "ALL";
}

// ---- DX spots

int PROTOCOL_sendDx(int channel, std::string_view origin, std::string_view spotter, int64_t frequency,
                    std::string_view date, std::string_view time, std::string_view dxCall,
                    std::string_view comment, int hops, std::string_view address) {
  // The loop check comes before any filtering or storing.
  if (forgedOrigin(channel, origin)) return LOG_LOOP;
  int spotterZone = FILTER_zoneOf(spotter);
  // Both the origin's zone and the spotter's zone must pass this channel's incoming zone filter.
  if (!FILTER_zoneOk(channel, FILTER_INCOMING, FILTER_zoneOf(origin)) ||
      !FILTER_zoneOk(channel, FILTER_INCOMING, spotterZone))
    return LOG_WAZ_FILTRED;
  // The frequency must fit int32_t for the store and the 32-bit field of the binary record.
  if (frequency < 0 || frequency > INT32_MAX) return LOG_BADFREQ;
  auto freq = static_cast<int32_t>(frequency);
  // An empty comment becomes one blank. Control characters in the call, comment and spotter become
  // blanks before anything is stored.
  std::string dx = TOOLS_blankControls(dxCall), note = TOOLS_blankControls(comment.empty() ? " " : comment),
              t(time), d(date), who = TOOLS_blankControls(spotter), node(origin);
  // Storing comes first. Any nonzero result stops the spot before it is relayed, shown or
  // addressed.
  int result = SPOTS_storeDx(dx, freq, note, t, d, who, node);
  if (result == LOG_FILE_IO_ERROR) notStored();
  if (result != 0) return result;
  // The spot's address is kept only when one was given.
  if (!address.empty()) SPOTADDR_add(SpotAddress{freq, dx, d, t, who, node, std::string(address)});
  if (RELAY_listening())
    RELAY_notifySpot({freq, dx, who, RELAY_timeOf(TOOLS_packTime(d, t)), note, node, 0, channel});

  // A spot with origin "?" (merged answers use it) is not passed on, and neither is one when
  // PROTOCOL_otherLink reports no link for it.
  if (node != "?" && PROTOCOL_otherLink(channel)) {
    // Text fields in order: frequency, DX call, date, time with "Z", comment, spotter, origin.
    std::string text = PROTOCOL_textFrame(11, {frequencyText(freq), dx, d, t + "Z", note, who, node});
    CluRecord record;
    // The binary fields go in the order PROTOCOL_binDx reads them: origin, spotter, frequency, DX
    // call, packed time, comment.
    int at = CLU_header(record, 64);
    at = CLU_putStr(record, node, at);
    at = CLU_putStr(record, who, at);
    at = CLU_putLong(record, static_cast<uint32_t>(freq), at);
    at = CLU_putStr(record, dx, at);
    at = CLU_putLong(record, TOOLS_packTime(d, t), at);
    CLU_putStr(record, note, at);
    // Links that speak PC9x get the spot with its address as PC61.
    std::string pc61 = PC9X_spotFrame(frequencyText(freq), dx, d, t + "Z", note, who, node, address);
    // The PC61 form is handed over with the other forms so PROTOCOL_broadcast can use it.
    PROTOCOL_broadcast(channel, node, 11, text, record, hops, 0, spotterZone, pc61);
  }

  std::string shown = who;
  // Users see the spotter without its SSID unless SETTINGS_dxSsid is set. Links get the spotter
  // unchanged.
  if (!SETTINGS_dxSsid()) TOOLS_stripSsid(shown);
  FilterItem item;
  item.kind = FilterKind::Spots;
  item.frequency = freq;
  item.call = dx;
  item.by = who;
  item.info = note;
  item.origin = node;
  // The lines of a spot keep their memory from one spot to the next (a
  // spot shown while another one is would get lines of its own).
  static UserLines spare;
  // True while a call is using `spare`. A call made during that time gets its own lines in `own`.
  static bool spareBusy = false;
  std::optional<UserLines> own;
  // This call uses the shared lines only if no other call holds them.
  bool mine = !spareBusy;
  UserLines& lines = mine ? spare : own.emplace();
  if (mine) {
    spareBusy = true;
    // Clears what the last spot left, keeping the string memory.
    spare.reset();
  }
  struct Release {
    bool mine;
    ~Release() {
      if (!mine) return;
      spare.makeCc11 = nullptr;  // it names this call's locals
      spareBusy = false;
    }
  } release{mine};
  // The classic line is written into the kept buffer.
  writeDxLine(lines.line.text, shown, freq, dx, note, t);
  // Built only if a VE7CC user asks. The places come from item, which looks them up.
  auto cc11 = [&] {
    return PROTOCOL_cc11Line(freq, dx, d, t, note, shown, node, item.place(FilterField::Call),
                             item.place(FilterField::By));
  };
  // Wraps cc11 by reference, so it is valid only until this call returns.
  lines.makeCc11 = [&cc11] { return cc11(); };
  USERFILTER_refresh();
  // Read once for the whole walk over users.
  bool zoneFilter = SETTINGS_zoneFilter();
  CHAN_forStations(KIND_USER | KIND_HIDDEN, [&](int c) {
    if (!userChannel(c)) return;
    // With the zone filter setting on, a user whose zone filter refuses the spotter's zone does
    // not see the spot.
    if (zoneFilter && !FILTER_zoneOk(c, FILTER_USER, spotterZone)) return;
    const UserRecord& user = USERS_recordOf(c);
    // The band and mode of the spot are looked up for the first user whose
    // SET/FILTER needs them.
    if ((user.flags & USER_NODX) || (user.filterMask != 0 && !USERS_passesFilter(user, item.band(), item.mode())))
      return;
    uint32_t options = 0;
    if (!USERFILTER_passes(c, FilterKind::Spots, item, options)) return;
    // The user's own setting decides the bells here. The noBell of broadcastReaches plays no part.
    bool noBell = (user.flags & USER_NOBEEP_DX) != 0;
    lines.queue(c, options, noBell);
  });
  return 0;
}

int PROTOCOL_rcvDx(int channel, int, const PcFrame& frame) {
  // The shared text-frame checks. When they refuse, their log kind is the handler's result.
  PcCheck check = PROTOCOL_checkText(channel, frame, 8, false, {6, 7}, frame.field(7));
  if (!check.go) return check.result;
  // The DX call is checked before the frequency, so a frame with both bad is logged as
  // LOG_BADCALL.
  if (!dxCallOk(frame.field(2))) return LOG_BADCALL;
  int64_t frequency = PROTOCOL_frequencyOf(frame.field(1));
  // A frequency outside every band is refused, and so is a field that parsed to 0.
  if (DX_getBand(frequency) == 0) return LOG_BADFREQ;
  // Fields: 1 frequency, 2 DX call, 3 date, 4 time (cut to "hhmm", dropping "Z"), 5 comment, 6
  // spotter, 7 origin. A store I/O failure becomes 0, because notStored has already reported it.
  return linkResult(PROTOCOL_sendDx(channel, frame.field(7), frame.field(6), frequency, frame.field(3),
                                    frame.field(4).substr(0, 4), frame.field(2), frame.field(5), check.hops));
}

int PROTOCOL_binDx(int channel, const uint8_t* data, int length) {
  // The fields are read in the order PROTOCOL_sendDx writes them, each string capped at the length
  // shown.
  CluReader reader(data, length);
  std::string origin, spotter, dx, comment;
  uint32_t frequency = 0, when = 0;
  reader.getStr(origin, 9);
  reader.getStr(spotter, 9);
  reader.getLong(frequency);
  reader.getStr(dx, 14);
  reader.getLong(when);
  reader.getStr(comment, 127);
  // Checked only after every field is read, so PROTOCOL_checkBin sees where the reader stopped.
  PcCheck check = PROTOCOL_checkBin(channel, reader, 11, {origin, spotter}, origin);
  if (!check.go) return check.result;
  if (!dxCallOk(dx)) return LOG_BADCALL;
  // The binary frequency is in the same tenths of a kHz as the text path's result.
  if (DX_getBand(frequency) == 0) return LOG_BADFREQ;
  std::string date, time;
  // The packed time becomes the date and time strings that PROTOCOL_sendDx stores.
  TOOLS_unpackTime(date, time, when);
  return linkResult(PROTOCOL_sendDx(channel, origin, spotter, frequency, date, time, dx, comment, check.hops));
}

void PROTOCOL_dxLineToPc11(int channel, std::string& line) {
  // A line of 256 or more characters, or one not starting "DX ", is left as it is.
  if (line.size() >= 256 || line.compare(0, 3, "DX ") != 0) return;
  // Skips "DX de ".
  size_t pos = 6;
  auto skipBlanks = [&] {
    while (pos < line.size() && line[pos] == ' ') ++pos;
  };
  // Reads up to a blank, or to a colon when `colon` is set. Characters past `max` are skipped, not
  // kept.
  auto word = [&](size_t max, bool colon) {
    std::string w;
    while (pos < line.size() && line[pos] != ' ' && !(colon && line[pos] == ':')) {
      if (w.size() < max) w += line[pos];
      ++pos;
    }
    return w;
  };
  // The spotter runs up to its colon and is upper-cased.
  std::string spotter = word(19, true);
  TOOLS_upper(spotter);
  if (pos < line.size() && line[pos] == ':') ++pos;
  skipBlanks();
  // Up to 19 characters of frequency are kept, as written. They are not parsed.
  std::string frequency = word(19, false);
  skipBlanks();
  std::string dx = word(29, false);
  skipBlanks();
  std::string rest = line.substr(std::min(pos, line.size()));
  std::string comment = " ", time;
  // The time is taken as the last word that starts at or before six characters from the end of the
  // rest. For example, with rest "CQ   1234Z" the blank at 4 is found, the time is "1234Z", and
  // the comment is "CQ".
  if (rest.size() > 7) {
    size_t lastSpace = rest.rfind(' ', rest.size() - 6);
    size_t start = lastSpace == std::string::npos ? 0 : lastSpace + 1;
    time = rest.substr(start, 5);
    size_t bell = time.find(BEL);
    // Whatever follows a bell in the five characters is dropped.
    if (bell != std::string::npos) time.resize(bell);
    comment = rest.substr(0, start);
    while (!comment.empty() && comment.back() == ' ') comment.pop_back();
    // A comment that is empty after trimming becomes one blank, as in PROTOCOL_sendDx.
    if (comment.empty()) comment = " ";
  } else {
    // A rest of seven characters or fewer is all time, and the comment stays one blank.
    time = rest;
  }
  int hops = LINK_hops(channel, {}, channel, 11, 1, 100);
  // The line becomes a PC11 frame with today's date and this node as origin, then the hop count
  // suffix.
  line = PROTOCOL_textFrame(11, {frequency, dx, TOOLS_date(), time, comment, spotter, thisNode()}) + "H" +
         std::to_string(hops) + "^~";
}

// ---- Announcements

int PROTOCOL_sendAnnounce(int channel, std::string_view origin, std::string_view sender,
                          std::string_view target, PackedTime time, int flags, std::string_view text, int hops,
                          std::string_view pc9x) {
  // The loop check, then the zone checks of origin and sender, as for spots.
  if (forgedOrigin(channel, origin)) return LOG_LOOP;
  int senderZone = FILTER_zoneOf(sender);
  if (!FILTER_zoneOk(channel, FILTER_INCOMING, FILTER_zoneOf(origin)) ||
      !FILTER_zoneOk(channel, FILTER_INCOMING, senderZone))
    return LOG_WAZ_FILTRED;
  // Cut to 200 before control characters are blanked. An empty result becomes one blank.
  std::string body = TOOLS_blankControls(SPOTS_stored(text, ANNOUNCE_TEXT_MAX));
  if (body.empty()) body = " ";
  std::string label = PROTOCOL_announceLabel(flags);
  // A dupe is refused before it is sent, shown or stored.
  if (ANNOUNCE_isDupe(origin, label, sender, body, time)) return LOG_DUPE;

  // The fourth field is "*" for sysop announcements, and the sixth is "1" for weather.
  std::string frame = PROTOCOL_textFrame(
      12, {sender, target, body, (flags & ANN_SYSOP) ? "*" : " ", origin, (flags & ANN_WEATHER) ? "1" : "0"});
  CluRecord record;
  int at = CLU_header(record, 66);
  at = CLU_putStr(record, origin, at);
  at = CLU_putStr(record, sender, at);
  // The binary target is cut to 20 characters, and only the low byte of the flags is kept.
  at = CLU_putStr(record, target.substr(0, 20), at);
  at = CLU_putLong(record, time, at);
  at = CLU_putByte(record, flags & 0xFF, at);
  CLU_putStr(record, body, at);

  // The line is built once for all users, with the "To" forms enabled.
  UserLines lines(PROTOCOL_announceLine(label, sender, body));
  lines.toForm = true;
  FilterItem item;
  item.kind = FilterKind::Announce;
  item.by = sender;
  item.info = body;
  item.origin = origin;
  item.dest = target;
  item.weather = (flags & ANN_WEATHER) != 0;
  // ALL and LOCAL go to every user here and SYSOP only to sysops. CLUSTER is shown here when it
  // targets this node. Otherwise it goes only toward the link behind the target, if that is
  // neither this node nor the link it came from.
  if (flags & (ANN_ALL | ANN_LOCAL)) {
    showToUsers(lines, item, AUDIENCE_ALL, BEEP_ANNOUNCE, senderZone, 0);
  } else if (flags & ANN_SYSOP) {
    showToUsers(lines, item, AUDIENCE_SYSOPS, BEEP_ANNOUNCE, senderZone, 0);
  } else if (flags & ANN_CLUSTER) {
    int row = 0, index = 0;
    if (target == thisNode()) {
      showToUsers(lines, item, AUDIENCE_ALL, BEEP_ANNOUNCE, senderZone, 0);
    } else if (NODES_locate(target, row, index) && row != 0 && row != channel) {
      PROTOCOL_broadcast(channel, origin, 12, frame, record, hops, row, -1);
    }
  }
  // Every announcement that is neither LOCAL nor CLUSTER goes to all links. A PC93 form the caller
  // gave is reused, else one is built.
  if (!(flags & (ANN_LOCAL | ANN_CLUSTER))) {
    std::string pc93 = pc9x.empty() ? PC9X_announceFrame(flags, sender, body, origin) : std::string(pc9x);
    PROTOCOL_broadcast(channel, origin, 12, frame, record, hops, 0, -1, pc93);
  }

  std::string storedLabel = label;
  // Stored only after sending and showing, and keyed like the dupe check so a repeat is caught.
  ANNOUNCE_add(origin, storedLabel, sender, static_cast<uint8_t>(flags & 0xFF), body, time);
  if (RELAY_listening())
    RELAY_notifyAnnouncement({std::string(origin), std::string(sender), std::string(target.substr(0, 20)),
                              flags & 0xFF, body, RELAY_timeOf(time), channel});
  return 0;
}

int PROTOCOL_rcvAnnounce(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 7, false, {1, 5}, frame.field(5));
  if (!check.go) return check.result;
  // A nonblank fourth field marks a sysop announcement. A "*" target marks ALL, and any other
  // target is a CLUSTER announcement aimed at that node.
  int flags;
  if (!blankField(frame.field(4)))
    flags = ANN_SYSOP;
  else if (frame.field(2) == "*")
    flags = ANN_ALL;
  else
    flags = ANN_CLUSTER;
  if (frame.field(6) == "1") flags |= ANN_WEATHER;
  // The text frame carries no time, so the time of arrival is used. Fields: 1 sender, 2 target, 3
  // text, 5 origin.
  return PROTOCOL_sendAnnounce(channel, frame.field(5), frame.field(1), frame.field(2), TOOLS_now(), flags,
                               frame.field(3), check.hops);
}

int PROTOCOL_binAnnounce(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string origin, sender, target, text;
  uint32_t when = 0;
  int flags = 0;
  reader.getStr(origin, 9);
  reader.getStr(sender, 9);
  reader.getStr(target, 20);
  reader.getLong(when);
  reader.getByte(flags);
  reader.getStr(text, 255);
  PcCheck check = PROTOCOL_checkBin(channel, reader, 12, {origin, sender}, origin);
  if (!check.go) return check.result;
  // The flags byte of the record is taken as the announcement flags directly.
  return PROTOCOL_sendAnnounce(channel, origin, sender, target, when, flags, text, check.hops);
}

// ---- Talk

void PROTOCOL_talkFrame(int only, std::string_view origin, std::string_view sender, std::string_view node,
                        std::string_view user, bool userForm, std::string_view message, int conference,
                        PackedTime time, int hops) {
  // A "*" in the fourth field marks a conference talk.
  const char* mark = conference ? "*" : " ";
  // User form: the user in field 2 and field 5 blank. Node form: the node in field 2 and the user
  // in field 5.
  std::string text = userForm ? PROTOCOL_textFrame(10, {sender, user, message, mark, " ", origin})
                              : PROTOCOL_textFrame(10, {sender, node, message, mark, user, origin});
  CluRecord record;
  int at = CLU_header(record, 67);
  at = CLU_putStr(record, origin, at);
  at = CLU_putStr(record, sender, at);
  at = CLU_putStr(record, node, at);
  at = CLU_putStr(record, user, at);
  at = CLU_putLong(record, time, at);
  at = CLU_putByte(record, conference ? 1 : 0, at);
  CLU_putStr(record, message, at);
  // A link that speaks PC9x gets the talk as PC93.
  std::string pc93 = PC9X_active(only) ? PC9X_talkFrame(origin, sender, node, user, userForm, message) : std::string();
  // The frame goes only to row `only`.
  PROTOCOL_broadcast(CHAN_CONSOLE, origin, 10, text, record, hops, only, -1, pc93);
}

int PROTOCOL_sendTalk(int channel, std::string_view origin, std::string_view sender, std::string_view targetNode,
                      std::string_view targetUser, std::string_view message, int conference, PackedTime time,
                      int hops) {
  // The node and user are cut to CALL_MAX, the message to 200, and control characters are blanked.
  std::string node = cut(targetNode, CALL_MAX), user = cut(targetUser, CALL_MAX);
  std::string text = TOOLS_blankControls(cut(message, TALK_TEXT_MAX));
  std::string_view userBase = baseOf(user);
  bool delivered = false;
  // One local time stamp serves every local copy.
  std::string now = TOOLS_time();
  for (int row = 0; row <= CHAN_lastStream(); ++row) {
    // Row 0 is this node. Otherwise only node links are searched, other than the one the talk came
    // from.
    if (row != 0 && (row == channel || !(CHAN_kind[static_cast<size_t>(row)] & KIND_NODE))) continue;
    for (int index = 0; index < NODES_PER_ROW; ++index) {
      std::string nodeCall = NODES_getCall(row, index);
      // An empty call ends the row's list.
      if (nodeCall.empty()) break;
      // A talk addressed to a node's own callsign goes to that link in user form.
      if (row != 0 && nodeCall == user) {
        PROTOCOL_talkFrame(row, origin, sender, nodeCall, user, true, text, conference, time, hops);
        delivered = true;
      }
      // On a link's row the listed user must match exactly. On this node the base calls are
      // compared, so a talk to "G4ABC" reaches "G4ABC-1" and "G4ABC-2" alike.
      auto offer = [&](int k) {
        std::string listed = NODES_getUser(row, index, k);
        if (listed.empty()) return;
        if (row != 0) {
          if (listed != user) return;
          PROTOCOL_talkFrame(row, origin, sender, nodeCall, user, true, text, conference, time, hops);
          delivered = true;
        } else {
          if (baseOf(listed) != userBase) return;
          // A user who has talk turned off is skipped and does not count as delivered.
          if (USERFILTER_options(k) & USEROPT_NO_TALK) return;  // UNSET/TALK
          bool bell = !(USERS_recordOf(k).flags & USER_NOBEEP_TALK);
          BUFFERS_addBuff(k, PROTOCOL_talkLine(user, sender, now, text, bell), BUFFERS_OUT);
          delivered = true;
        }
      };
      for (int k = 1, last = NODES_userSlots(row, index); k <= last; ++k) offer(k);
      // This node's own callsign stands for the remote console.
      if (row == 0) offer(NODES_LOCAL_NODE);
      if (row == 0) break;  // this node's own entry only
    }
  }
  // Only when the user was found nowhere is the named node used. The node-form frame then goes
  // toward the link that node lies behind, if it is neither this node nor the sender's link.
  if (!delivered && !node.empty()) {
    int row = 0, index = 0;
    if (NODES_locate(node, row, index) && row != 0 && row != channel) {
      PROTOCOL_talkFrame(row, origin, sender, node, user, false, text, conference, time, hops);
      delivered = true;
    }
  }
  // 1 when at least one copy went out or was shown. A user listed behind several links gets one
  // frame per link.
  return delivered ? 1 : 0;
}

int PROTOCOL_rcvTalk(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 6, false, {1, 2, 6}, frame.field(6));
  if (!check.go) return check.result;
  if (forgedOrigin(channel, frame.field(6))) return LOG_LOOP;
  std::string_view node, user;
  // A blank field 5 means the user form, with the user in field 2. Otherwise field 2 is the node
  // and field 5 the user.
  if (blankField(frame.field(5))) {
    user = frame.field(2);
  } else {
    node = frame.field(2);
    user = frame.field(5);
  }
  // A fixed hop count of 99 is passed, and the time of arrival is used.
  int delivered = PROTOCOL_sendTalk(channel, frame.field(6), frame.field(1), node, user, frame.field(3),
                                    frame.field(4) == "*" ? 1 : 0, TOOLS_now(), 99);
  // Undelivered talk is logged as an unknown user.
  return delivered ? 0 : LOG_UNKNOWN_USER;
}

int PROTOCOL_binTalk(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string origin, sender, node, user, message;
  uint32_t when = 0;
  int flags = 0;
  reader.getStr(origin, 9);
  reader.getStr(sender, 9);
  reader.getStr(node, 9);
  reader.getStr(user, 9);
  reader.getLong(when);
  reader.getByte(flags);
  reader.getStr(message, 255);
  PcCheck check = PROTOCOL_checkBin(channel, reader, 10, {origin, sender, user}, origin);
  if (!check.go) return check.result;
  if (forgedOrigin(channel, origin)) return LOG_LOOP;
  // A node, when given, must look like a callsign.
  if (!node.empty() && !TOOLS_isCallsign(node)) return LOG_BADCALL;
  // The node of the user form names where the user is: the walk finds the
  // user by callsign, and the node serves when the user is not listed.
  PROTOCOL_sendTalk(channel, origin, sender, node, user, message, flags & 1, when, check.hops);
  // The result of the delivery is not checked here, so an undelivered binary talk still returns 0.
  return 0;
}

// ---- Conference

int PROTOCOL_sendConference(int channel, std::string_view node, std::string_view speaker, std::string_view line,
                            int hops) {
  // Only the console or a node-link stream may carry a conference line.
  if (channel != CHAN_CONSOLE && !(CHAN_isStream(channel) && (CHAN_kind[static_cast<size_t>(channel)] & KIND_NODE)))
    return LOG_INTERNAL_ERROR;
  std::string from = cut(node, CALL_MAX), who = cut(speaker, CALL_MAX);
  std::string text = TOOLS_blankControls(cut(line, CONFERENCE_LINE_MAX));
  std::string frame = PROTOCOL_textFrame(15, {who, text});
  CluRecord record;
  int at = CLU_header(record, 142);
  // An unknown node goes into the record as "?". The binary reader turns it back into empty.
  at = CLU_putStr(record, from.empty() ? std::string_view("?") : std::string_view(from), at);
  at = CLU_putStr(record, who, at);
  CLU_putStr(record, text, at);
  PROTOCOL_broadcast(channel, from, 15, frame, record, hops, 0, -1);
  // Users in the conference audience get the line cleaned by CLU_cleanText. Links get the text as
  // it was cut.
  TOOLS_broadcast(PROTOCOL_conferenceLine(who, CLU_cleanText(text)), AUDIENCE_CONF_NET, BEEP_CONFERENCE, -1);
  return 0;
}

int PROTOCOL_rcvConference(int channel, int, const PcFrame& frame) {
  // The text frame names no node, so the binary form gets "?".
  PcCheck check = PROTOCOL_checkText(channel, frame, 3, false, {1}, {});
  if (!check.go) return check.result;
  return PROTOCOL_sendConference(channel, {}, frame.field(1), frame.field(2), check.hops);
}

int PROTOCOL_binConference(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string node, speaker, line;
  reader.getStr(node, 9);
  reader.getStr(speaker, 9);
  reader.getStr(line, 128);
  // A record whose node field is empty is refused when reader.end() is 0.
  if (reader.end() == 0 && node.empty()) return LOG_BADCALL;
  PcCheck check = PROTOCOL_checkBin(channel, reader, 15, {speaker}, node);
  if (!check.go) return check.result;
  return PROTOCOL_sendConference(channel, node == "?" ? std::string() : node, speaker, line, check.hops);
}

// ---- WWV

int PROTOCOL_sendWwv(int channel, std::string_view origin, std::string_view spotter, int solarFlux, int aIndex,
                     int kIndex, std::string_view date, std::string_view time, std::string_view comment, int hops) {
  // Only the origin's zone is checked, not the spotter's.
  if (forgedOrigin(channel, origin)) return LOG_LOOP;
  int originZone = FILTER_zoneOf(origin);
  if (!FILTER_zoneOk(channel, FILTER_INCOMING, originZone)) return LOG_WAZ_FILTRED;
  // An empty comment becomes one blank. Control characters become blanks.
  std::string node(origin), who(spotter), note = TOOLS_blankControls(comment.empty() ? " " : comment), d(date),
      t(time);
  // A failed or refused store stops the report before it is relayed or shown.
  int result = SPOTS_storeWwv(node, who, note, d, t, solarFlux, aIndex, kIndex);
  if (result != 0) return result;
  if (note.empty()) note = " ";
  if (RELAY_listening())
    RELAY_notifyWwv({node, who, solarFlux, aIndex, kIndex, note, RELAY_timeOf(TOOLS_packTime(d, t)), channel});
  // A report with origin "?" (a merged answer) is not passed on to links, but it is still shown
  // below.
  if (node != "?") {
    char numbers[3][16];
    // Padded widths: SFI 75 gives " 75" and K 3 gives " 3".
    std::snprintf(numbers[0], sizeof numbers[0], "%3d", solarFlux);
    std::snprintf(numbers[1], sizeof numbers[1], "%3d", aIndex);
    std::snprintf(numbers[2], sizeof numbers[2], "%2d", kIndex);
    std::string frame =
        PROTOCOL_textFrame(23, {d, hourField(t), numbers[0], numbers[1], numbers[2], note, who, node});
    CluRecord record;
    int at = CLU_header(record, 65);
    at = CLU_putStr(record, node, at);
    at = CLU_putStr(record, who, at);
    at = CLU_putLong(record, packWx(solarFlux, aIndex, kIndex), at);
    at = CLU_putLong(record, TOOLS_packTime(d, t), at);
    CLU_putStr(record, note, at);
    PROTOCOL_broadcast(channel, node, 23, frame, record, hops, 0, originZone);
  }
  FilterItem item;
  item.kind = FilterKind::Wwv;
  item.by = who;
  item.info = note;
  item.origin = node;
  UserLines lines(PROTOCOL_wwvLine(who, solarFlux, aIndex, kIndex, note, t));
  // Users with USEROPT_NO_WWV are skipped.
  showToUsers(lines, item, AUDIENCE_ALL, BEEP_WWV, originZone, USEROPT_NO_WWV);
  return 0;
}

int PROTOCOL_rcvWwv(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 9, false, {7, 8}, frame.field(8));
  if (!check.go) return check.result;
  // An hour field of three or more characters is refused. Fields: 1 date, 2 hour, 3 SFI, 4 A, 5 K,
  // 6 comment, 7 spotter, 8 origin.
  if (frame.field(2).size() >= 3) return LOG_UNEXPECTED_ERROR;
  return PROTOCOL_sendWwv(channel, frame.field(8), frame.field(7), TOOLS_atoi(frame.field(3)),
                          TOOLS_atoi(frame.field(4)), TOOLS_atoi(frame.field(5)), frame.field(1),
                          hourTime(frame.field(2)), frame.field(6), check.hops);
}

int PROTOCOL_binWwv(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string origin, spotter, comment;
  uint32_t values = 0, when = 0;
  reader.getStr(origin, 9);
  reader.getStr(spotter, 9);
  reader.getLong(values);
  reader.getLong(when);
  // Comments are capped at 80 characters on this path.
  reader.getStr(comment, 80);
  PcCheck check = PROTOCOL_checkBin(channel, reader, 23, {origin, spotter}, origin);
  if (!check.go) return check.result;
  int sfi = 0, a = 0, k = 0;
  // SFI and A come back in 0 to 511, K in 0 to 15.
  unpackWx(values, sfi, a, k);
  std::string date, time;
  TOOLS_unpackTime(date, time, when);
  return PROTOCOL_sendWwv(channel, origin, spotter, sfi, a, k, date, time, comment, check.hops);
}

// ---- WCY

int PROTOCOL_sendWcy(int channel, std::string_view date, std::string_view time, int solarFlux, int aIndex,
                     int kIndex, int expectedK, int r, std::string_view sa, std::string_view gmf,
                     std::string_view aurora, std::string_view spotter, std::string_view origin, int hops) {
  if (forgedOrigin(channel, origin)) return LOG_LOOP;
  int originZone = FILTER_zoneOf(origin);
  // As for WWV, only the origin's zone is checked.
  if (!FILTER_zoneOk(channel, FILTER_INCOMING, originZone)) return LOG_WAZ_FILTRED;
  std::string d(date), t(time), s(sa), g(gmf), au(aurora), who(spotter), node(origin);
  int result = SPOTS_storeWcy(d, t, solarFlux, aIndex, kIndex, expectedK, r, s, g, au, who, node);
  // A failed or refused store stops the report.
  if (result != 0) return result;
  if (RELAY_listening())
    RELAY_notifyWcy({node, who, solarFlux, aIndex, kIndex, expectedK, r, s, g, au, RELAY_timeOf(TOOLS_packTime(d, t)),
                     channel});
  // K and ExpK are printed without padding, SFI, A and R padded to 3.
  char numbers[5][16];
  std::snprintf(numbers[0], sizeof numbers[0], "%3d", solarFlux);
  std::snprintf(numbers[1], sizeof numbers[1], "%3d", aIndex);
  std::snprintf(numbers[2], sizeof numbers[2], "%d", kIndex);
  std::snprintf(numbers[3], sizeof numbers[3], "%d", expectedK);
  std::snprintf(numbers[4], sizeof numbers[4], "%3d", r);
  // The frame carries the hour's two characters. The receiver turns them back into "hh00" with
  // hourTime.
  std::string frame = PROTOCOL_textFrame(
      73, {d, t.substr(0, 2), numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], s, g, au, who, node});
  CluRecord record;
  int at = CLU_header(record, 71);
  at = CLU_putStr(record, node, at);
  at = CLU_putStr(record, who, at);
  at = CLU_putLong(record, TOOLS_packTime(d, t), at);
  at = CLU_putLong(record, packWx(solarFlux, aIndex, kIndex), at);
  // R in bits 0 to 8 and ExpK in bits 9 to 12. For example, R 100 and ExpK 4 give 100 + 2048 =
  // 2148.
  at = CLU_putWord(record, (r & 0x1FF) | ((expectedK & 0xF) << 9), at);
  at = CLU_putStr(record, s, at);
  at = CLU_putStr(record, g, at);
  CLU_putStr(record, au, at);
  // Unlike WWV, a WCY report is passed on whatever its origin.
  PROTOCOL_broadcast(channel, node, 73, frame, record, hops, 0, originZone);
  FilterItem item;
  item.kind = FilterKind::Wcy;
  item.by = who;
  item.origin = node;
  UserLines lines(PROTOCOL_wcyLine(who, kIndex, expectedK, aIndex, r, solarFlux, s, g, au));
  showToUsers(lines, item, AUDIENCE_ALL, BEEP_WCY, originZone, USEROPT_NO_WCY);
  return 0;
}

int PROTOCOL_rcvWcy(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 13, false, {11, 12}, frame.field(12));
  if (!check.go) return check.result;
  std::string_view sa = frame.field(8), gmf = frame.field(9), aurora = frame.field(10);
  // SA and GMF must hold 1 to 3 characters and aurora 1 to 6, the widths the store and the line
  // use.
  if (sa.empty() || gmf.empty() || aurora.empty() || sa.size() > 3 || gmf.size() > 3 || aurora.size() > 6)
    return LOG_UNEXPECTED_ERROR;
  // Fields: 1 date, 2 hour, 3 SFI, 4 A, 5 K, 6 ExpK, 7 R, 8 SA, 9 GMF, 10 aurora, 11 spotter, 12
  // origin.
  if (frame.field(2).size() >= 3) return LOG_UNEXPECTED_ERROR;
  return PROTOCOL_sendWcy(channel, frame.field(1), hourTime(frame.field(2)), TOOLS_atoi(frame.field(3)),
                          TOOLS_atoi(frame.field(4)), TOOLS_atoi(frame.field(5)), TOOLS_atoi(frame.field(6)),
                          TOOLS_atoi(frame.field(7)), sa, gmf, aurora, frame.field(11), frame.field(12), check.hops);
}

int PROTOCOL_binWcy(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string origin, spotter, sa, gmf, aurora;
  uint32_t when = 0, values = 0;
  int word = 0;
  reader.getStr(origin, 9);
  reader.getStr(spotter, 9);
  reader.getLong(when);
  reader.getLong(values);
  reader.getWord(word);
  reader.getStr(sa, 3);
  reader.getStr(gmf, 3);
  reader.getStr(aurora, 6);
  PcCheck check = PROTOCOL_checkBin(channel, reader, 73, {origin, spotter}, origin);
  if (!check.go) return check.result;
  int sfi = 0, a = 0, k = 0;
  unpackWx(values, sfi, a, k);
  std::string date, time;
  TOOLS_unpackTime(date, time, when);
  // Splits the word packed by PROTOCOL_sendWcy: bits 9 to 12 are ExpK, bits 0 to 8 are R.
  return PROTOCOL_sendWcy(channel, date, time, sfi, a, k, (word >> 9) & 0xF, word & 0x1FF, sa, gmf, aurora, spotter,
                          origin, check.hops);
}

// ---- User information

namespace {

// The type numbers of a position and of a locator in user-information frames.
constexpr int INFO_POSITION = 3;
constexpr int INFO_LOCATOR = 5;
// The cap on the node a merge answer names as its origin.
constexpr size_t MERGE_CALL_MAX = 15;

// The node a user-information frame names: the one given, else where the
// user is connected (this node for a local user), else "?".
std::string userInfoNode(std::string_view node, std::string_view call) {
  if (!node.empty() && node != "?") return std::string(node);
  std::string user(call), where;
  // A result of 0 means the user is not known. An empty `where` means the user is local.
  int found = NODES_whereIs(user, 0, where);
  if (found == 0) return "?";
  return where.empty() ? thisNode() : where;
}

// Case-insensitive callsign equality. Different lengths never match.
bool sameCall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (TEXT_upper(a[i]) != TEXT_upper(b[i])) return false;
  return true;
}

// The link channel a node lies behind (0 for this node); -1 when unknown.
int channelOfNode(std::string_view call) {
  int row = 0, index = 0;
  // Only the row is used. 0 means this node.
  if (!NODES_locate(call, row, index)) return -1;
  return row;
}

// Where a merge answer for another node goes: 0 with the origin to name
// and the link channel that node lies behind, or a log kind.
int mergeRoute(int channel, std::string_view origin, std::string_view nodeFor, std::string& from, int& row) {
  // An empty or "?" origin names this node.
  from = origin.empty() || origin == "?" ? thisNode() : cut(origin, MERGE_CALL_MAX);
  row = channelOfNode(nodeFor);
  // A node that is unknown, or that is this node, cannot be routed to.
  if (row <= 0) return LOG_UNKNOWN_NODE;
  // An answer is never sent back down the link it came in on.
  if (row == channel) return LOG_PING_PONG;
  return 0;
}

// The first fields of a merge answer record (codes 69 and 70).
int mergeRecord(CluRecord& record, int code, std::string_view from, std::string_view spotter,
                std::string_view nodeFor) {
  int at = CLU_header(record, code);
  at = CLU_putStr(record, from, at);
  at = CLU_putStr(record, spotter, at);
  return CLU_putStr(record, nodeFor, at);
}

}  // namespace

void PROTOCOL_sendUserInfo(int channel, std::string_view node, std::string_view call, std::string_view value,
                           int type, int hops) {
  std::string text, binaryValue(value);
  int binaryType = type;
  if (type == INFO_LOCATOR) {
    // An invalid locator sends nothing at all.
    if (!GEO_isLocator(value)) return;
    // The text form carries a locator as a position (type 3) in degrees and minutes.
    text = PROTOCOL_textFrame(41, {call, "3", GEO_degMinText(GEO_locatorToDegMin(value))});
  } else {
    text = PROTOCOL_textFrame(41, {call, std::to_string(type), value});
  }
  // A position that cannot be parsed sends nothing. One that can be parsed travels in binary as a
  // locator (type 5).
  if (type == INFO_POSITION) {
    // A position travels in binary as its locator.
    if (!GEO_parsePosition(value, binaryValue)) return;
    binaryType = INFO_LOCATOR;
  }
  CluRecord record;
  int at = CLU_header(record, 11);
  // The node is the one given, else where the user is connected, else "?".
  at = CLU_putStr(record, userInfoNode(node, call), at);
  at = CLU_putStr(record, call, at);
  at = CLU_putByte(record, binaryType, at);
  CLU_putStr(record, binaryValue, at);
  // The callsign stands as the origin handed to PROTOCOL_broadcast.
  PROTOCOL_broadcast(channel, call, 41, text, record, hops, 0, -1);
}

int PROTOCOL_rcvUserInfo(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 4, false, {1}, frame.field(1));
  if (!check.go) return check.result;
  int type = TOOLS_atoi(frame.field(2));
  std::string value(frame.field(3));
  // A blank value clears the field.
  if (blankField(value)) value.clear();
  // The field is stored here before the item is passed on.
  USERS_setField(frame.field(1), value, type);
  PROTOCOL_sendUserInfo(channel, "", frame.field(1), value, type, check.hops);
  return 0;
}

int PROTOCOL_binUserInfo(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string node, call, value;
  int type = 0;
  reader.getStr(node, 9);
  reader.getStr(call, 9);
  reader.getByte(type);
  reader.getStr(value, 80);
  // A named node must be "?" or look like a callsign, when reader.end() is 0.
  if (reader.end() == 0 && node != "?" && !TOOLS_isCallsign(node)) return LOG_BADCALL;
  PcCheck check = PROTOCOL_checkBin(channel, reader, 41, {call}, call);
  if (!check.go) return check.result;
  USERS_setField(call, value, type);
  PROTOCOL_sendUserInfo(channel, node, call, value, type, check.hops);
  return 0;
}

// ---- Merge requests and their answers

int PROTOCOL_sendMerge(int channel, std::string_view requester, std::string_view asked, int dxCount,
                       int wwvCount) {
  // Where the asked node lies: 0 for this node, a link row otherwise, -1 when unknown.
  int row = channelOfNode(asked);
  if (row < 0) return LOG_UNKNOWN_NODE;
  if (row != 0 && row == channel) return LOG_PING_PONG;
  std::string self = thisNode();
  // This node is asked: its stored spots and reports are sent back as merge answers to the
  // requester.
  if (row == 0) {
    // A local request with no requester has no one to answer.
    if (requester.empty()) return 0;
    // Never more than the files hold, whatever count was asked for.
    int64_t spots = FS_size(DX_FILE) / DX_RECORD_SIZE, reports = FS_size(WWV_FILE) / WWV_RECORD_SIZE;
    // The spots are limited to what the file holds. For example, asking 50 of a 20-record file
    // sends 20.
    int64_t first = dxCount < spots ? dxCount : spots;
    // Records are sent from index `first` down to 1. The walk stops at the first one that cannot
    // be read.
    for (int64_t i = first; i >= 1; --i) {
      DxRecord r;
      if (!DX_get(static_cast<int>(i), r)) break;
      // Channel 0 and an empty origin make each answer name this node and route toward the
      // requester. The first refusal stops the rest.
      int result = PROTOCOL_sendMergedDx(0, "", requester, r.spotter, r.frequency, r.date, r.time, r.dxCall,
                                         r.comment);
      if (result != 0) return result;
    }
    first = wwvCount < reports ? wwvCount : reports;
    for (int64_t i = first; i >= 1; --i) {
      WwvRecord r;
      if (!WWV_get(static_cast<int>(i), r)) break;
      int result =
          PROTOCOL_sendMergedWwv(0, "", requester, r.spotter, r.sfi, r.a, r.k, r.date, r.time, r.forecast);
      if (result != 0) return result;
    }
    return 0;
  }
  // A request made here names this node as the requester.
  std::string from = requester.empty() ? self : cut(requester, MERGE_CALL_MAX);
  // A request for nothing is not passed on.
  if (dxCount <= 0 && wwvCount <= 0) return 0;
  std::string text = PROTOCOL_textFrame(25, {asked, from, std::to_string(dxCount), std::to_string(wwvCount)});
  CluRecord record;
  int at = CLU_header(record, 68);
  at = CLU_putStr(record, from, at);
  at = CLU_putStr(record, asked, at);
  // The binary count fields are single bytes, so counts are capped at 255. The text frame keeps
  // the exact counts.
  at = CLU_putByte(record, dxCount > 255 ? 255 : dxCount, at);
  CLU_putByte(record, wwvCount > 255 ? 255 : wwvCount, at);
  // The request goes only toward the asked node's row, with a hop count of 100.
  PROTOCOL_broadcast(channel, from, 25, text, record, 100, row, -1);
  return 0;
}

int PROTOCOL_rcvMergeRequest(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 4, false, {1, 2}, frame.field(2));
  if (!check.go) return check.result;
  // Field 1 is the node asked and field 2 the requester. Negative counts become 0.
  int dx = TOOLS_atoi(frame.field(3)), wwv = TOOLS_atoi(frame.field(4));
  return PROTOCOL_sendMerge(channel, frame.field(2), frame.field(1), dx < 0 ? 0 : dx, wwv < 0 ? 0 : wwv);
}

int PROTOCOL_binMergeRequest(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string requester, asked;
  int dx = 0, wwv = 0;
  reader.getStr(requester, 9);
  reader.getStr(asked, 9);
  reader.getByte(dx);
  reader.getByte(wwv);
  PcCheck check = PROTOCOL_checkBin(channel, reader, 25, {requester, asked}, requester);
  if (!check.go) return check.result;
  return PROTOCOL_sendMerge(channel, requester, asked, dx, wwv);
}

int PROTOCOL_sendMergedDx(int channel, std::string_view origin, std::string_view nodeFor, std::string_view spotter,
                          int64_t frequency, std::string_view date, std::string_view time, std::string_view dxCall,
                          std::string_view comment) {
  // An answer addressed to this node is shown as a spot with origin "?", so PROTOCOL_sendDx does
  // not pass it on.
  if (sameCall(nodeFor, thisNode())) {
    int hops = LINK_hops(channel, "", channel, 26, 1, 100);
    return linkResult(PROTOCOL_sendDx(channel, "?", spotter, frequency, date, time, dxCall, comment, hops));
  }
  std::string from;
  int row = 0;
  // A nonzero log kind from the route check is returned as is.
  if (int refused = mergeRoute(channel, origin, nodeFor, from, row)) return refused;
  std::string t(time.substr(0, 4));
  // The last field is a blank. An empty comment is sent as one blank.
  std::string text = PROTOCOL_textFrame(
      26, {frequencyText(frequency), dxCall, date, t + "Z", comment.empty() ? std::string_view(" ") : comment,
           spotter, nodeFor, " "});
  CluRecord record;
  // The record starts with the named origin, the spotter and the node it is for, then the spot
  // fields.
  int at = mergeRecord(record, 69, from, spotter, nodeFor);
  at = CLU_putLong(record, static_cast<uint32_t>(frequency), at);
  at = CLU_putStr(record, dxCall, at);
  at = CLU_putLong(record, TOOLS_packTime(date, t), at);
  CLU_putStr(record, comment, at);
  PROTOCOL_broadcast(channel, from, 26, text, record, 100, row, -1);
  return 0;
}

int PROTOCOL_rcvMergedDx(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 8, false, {6, 7}, frame.field(6));
  if (!check.go) return check.result;
  // As for PC11: DX call, then band, then fields 6 spotter, 7 node it is for, and no origin.
  if (!dxCallOk(frame.field(2))) return LOG_BADCALL;
  int64_t frequency = PROTOCOL_frequencyOf(frame.field(1));
  if (DX_getBand(frequency) == 0) return LOG_BADFREQ;
  return PROTOCOL_sendMergedDx(channel, "", frame.field(7), frame.field(6), frequency, frame.field(3),
                               frame.field(4).substr(0, 4), frame.field(2), frame.field(5));
}

int PROTOCOL_binMergedDx(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string origin, spotter, nodeFor, dx, comment;
  uint32_t frequency = 0, when = 0;
  reader.getStr(origin, 9);
  reader.getStr(spotter, 9);
  reader.getStr(nodeFor, 9);
  reader.getLong(frequency);
  reader.getStr(dx, 14);
  reader.getLong(when);
  reader.getStr(comment, 80);
  // An origin other than "?" must look like a callsign, when reader.end() is 0.
  if (reader.end() == 0 && origin != "?" && !TOOLS_isCallsign(origin)) return LOG_BADCALL;
  PcCheck check = PROTOCOL_checkBin(channel, reader, 26, {spotter, nodeFor}, spotter);
  if (!check.go) return check.result;
  if (!dxCallOk(dx)) return LOG_BADCALL;
  if (DX_getBand(frequency) == 0) return LOG_BADFREQ;
  std::string date, time;
  TOOLS_unpackTime(date, time, when);
  return PROTOCOL_sendMergedDx(channel, origin, nodeFor, spotter, frequency, date, time, dx, comment);
}

int PROTOCOL_sendMergedWwv(int channel, std::string_view origin, std::string_view nodeFor, std::string_view spotter,
                           int solarFlux, int aIndex, int kIndex, std::string_view date, std::string_view time,
                           std::string_view comment) {
  // The origin's zone is checked before either delivery here or forwarding.
  if (!FILTER_zoneOk(channel, FILTER_INCOMING, FILTER_zoneOf(origin))) return LOG_WAZ_FILTRED;
  if (sameCall(nodeFor, thisNode())) {
    int hops = LINK_hops(channel, "", channel, 27, 1, 100);
    // Shown here through PROTOCOL_sendWwv with origin "?", so the report is stored and shown but
    // not relayed.
    return PROTOCOL_sendWwv(channel, "?", spotter, solarFlux, aIndex, kIndex, date, time, comment, hops);
  }
  std::string from;
  int row = 0;
  if (int refused = mergeRoute(channel, origin, nodeFor, from, row)) return refused;
  // Padded as in PROTOCOL_sendWwv, so both frames carry the same field widths.
  char numbers[3][16];
  std::snprintf(numbers[0], sizeof numbers[0], "%3d", solarFlux);
  std::snprintf(numbers[1], sizeof numbers[1], "%3d", aIndex);
  std::snprintf(numbers[2], sizeof numbers[2], "%2d", kIndex);
  std::string text = PROTOCOL_textFrame(27, {date, hourField(time), numbers[0], numbers[1], numbers[2],
                                             comment.empty() ? std::string_view(" ") : comment, spotter, nodeFor, " "});
  CluRecord record;
  int at = mergeRecord(record, 70, from, spotter, nodeFor);
  at = CLU_putLong(record, packWx(solarFlux, aIndex, kIndex), at);
  at = CLU_putLong(record, TOOLS_packTime(date, time), at);
  CLU_putStr(record, comment, at);
  PROTOCOL_broadcast(channel, from, 27, text, record, 100, row, -1);
  return 0;
}

int PROTOCOL_rcvMergedWwv(int channel, int, const PcFrame& frame) {
  PcCheck check = PROTOCOL_checkText(channel, frame, 9, false, {7, 8}, frame.field(7));
  if (!check.go) return check.result;
  // An empty comment field is refused before the hour check.
  if (frame.field(6).empty()) return LOG_BADNUMARG;
  if (frame.field(2).size() >= 3) return LOG_UNEXPECTED_ERROR;
  // Fields: 1 date, 2 hour, 3 SFI, 4 A, 5 K, 6 comment, 7 spotter, 8 node it is for.
  return PROTOCOL_sendMergedWwv(channel, "", frame.field(8), frame.field(7), TOOLS_atoi(frame.field(3)),
                                TOOLS_atoi(frame.field(4)), TOOLS_atoi(frame.field(5)), frame.field(1),
                                hourTime(frame.field(2)), frame.field(6));
}

int PROTOCOL_binMergedWwv(int channel, const uint8_t* data, int length) {
  CluReader reader(data, length);
  std::string origin, spotter, nodeFor, comment;
  uint32_t values = 0, when = 0;
  reader.getStr(origin, 9);
  reader.getStr(spotter, 9);
  reader.getStr(nodeFor, 9);
  reader.getLong(values);
  reader.getLong(when);
  reader.getStr(comment, 80);
  // An origin other than "?" must look like a callsign, as for merged spots.
  if (reader.end() == 0 && origin != "?" && !TOOLS_isCallsign(origin)) return LOG_BADCALL;
  PcCheck check = PROTOCOL_checkBin(channel, reader, 27, {spotter, nodeFor}, spotter);
  if (!check.go) return check.result;
  int sfi = 0, a = 0, k = 0;
  unpackWx(values, sfi, a, k);
  std::string date, time;
  TOOLS_unpackTime(date, time, when);
  return PROTOCOL_sendMergedWwv(channel, origin, nodeFor, spotter, sfi, a, k, date, time, comment);
}
