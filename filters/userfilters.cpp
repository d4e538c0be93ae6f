#include "filters/userfilters.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/channel.h"
#include "core/log.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "refdata/broadcast.h"
#include "refdata/filewatch.h"
#include "refdata/textnum.h"

namespace {

struct OptionWord {
  uint32_t bit;
  const char* line;  // how the file keeps the option when it is set
};
constexpr OptionWord OPTIONS[] = {
    {USEROPT_VE7CC, "set/ve7cc"},   {USEROPT_ANNOUNCE_TO, "set/announce_to"}, {USEROPT_ECHO, "set/echo"},
    {USEROPT_NO_WWV, "unset/wwv"}, {USEROPT_NO_WCY, "unset/wcy"},             {USEROPT_NO_TALK, "unset/talk"},
};

constexpr FilterKind KINDS[FILTER_KIND_COUNT] = {FilterKind::Spots, FilterKind::Announce, FilterKind::Wwv,
                                                 FilterKind::Wcy, FilterKind::Rbn};

// One channel's user: the callsign the lines were read for, and the lines.
// What the relay asks for every user and item comes first, in one cache
// line: the callsign, the check round, the options and which kinds have
// lines at all.
struct Entry {
  std::string call;  // CHAN_call when read (with SSID); empty: not read
  CallText key;      // the same, as CHAN_call holds it (compared whole)
  uint32_t round = 0;
  uint32_t options = 0;
  uint32_t kindsWithLines = 0;  // bit per FilterKind: its set has lines
  // The file's stamp as read (size -1: there was none) and the check round
  // it was last compared in.
  FileStamp stamp;
  FilterSet sets[FILTER_KIND_COUNT];

  void noteKinds() {
    kindsWithLines = 0;
    for (int k = 0; k < FILTER_KIND_COUNT; ++k)
      if (!sets[k].empty()) kindsWithLines |= 1u << k;
  }
  bool passes(FilterKind kind, const FilterItem& item) const {
    int k = static_cast<int>(kind);
    return !(kindsWithLines & (1u << k)) || sets[k].passes(item);
  }
};
std::vector<Entry> entries;

// The files stay the truth.  Once a second at most (USERFILTER_refresh; the
// interval of refdata/filewatch.h) a new check round begins: an entry
// compares the stamp of its file (or of its absence) again when it is next
// used, and is read again when it changed.  The files are named in lower
// case; the look is one call for the name as spelt.
constexpr const char* USERS_DIRECTORY = "users";
int64_t lastCheckMs = -1;  // -1: no check yet
uint32_t checkRound = 1;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = TEXT_lower(c);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (TEXT_isBlank(s.front()) || s.front() == '\r' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (TEXT_isBlank(s.back()) || s.back() == '\r' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string baseCall(std::string_view call) { return std::string(call.substr(0, call.find('-'))); }

void load(Entry& e, const std::string& call) {
  e = Entry{};
  e.call = call;
  e.key = call;
  e.round = checkRound;
  std::string path = USERFILTER_path(call);
  std::string text;
  e.stamp = FS_stampAsSpelt(path);
  if (e.stamp.size < 0 || !FS_readAll(path, text)) return;
  std::string bad;
  int skipped = USERFILTER_parse(text, e.sets, e.options, &bad);
  e.noteKinds();
  if (skipped > 0)
    LOG_print(LOG_STATUS, "%s: %d filter line(s) skipped, the first does not compile: %s", path.c_str(), skipped,
              bad.c_str());
}

// The channel's entry, read for its present callsign; nullptr without one.
Entry* entryOf(int channel) {
  if (channel < 0 || channel >= CHAN_COUNT) return nullptr;
  const auto& call = CHAN_call[static_cast<size_t>(channel)];
  if (call.empty()) return nullptr;
  if (entries.size() <= static_cast<size_t>(channel)) entries.resize(static_cast<size_t>(channel) + 1);
  Entry& e = entries[static_cast<size_t>(channel)];
  if (std::memcmp(e.key.data(), call.data(), sizeof(CallText)) != 0) {
    load(e, call.str());
  } else if (e.round != checkRound) {
    e.round = checkRound;
    if (FS_stampAsSpelt(USERFILTER_path(e.call)) != e.stamp) load(e, call.str());
  }
  return &e;
}

// Writes the entry's file and makes the other channels of the same user
// read it again.
bool save(int channel, Entry& e) {
  std::string base = baseCall(e.call);
  for (size_t c = 0; c < entries.size(); ++c)
    if (static_cast<int>(c) != channel && !entries[c].call.empty() && baseCall(entries[c].call) == base)
      entries[c] = Entry{};
  std::string path = USERFILTER_path(e.call);
  std::string text = USERFILTER_fileText(e.sets, e.options);
  bool ok;
  if (text.empty()) {
    ok = !FS_exists(path) || FS_remove(path);
  } else {
    if (!FS_isDirectory(USERS_DIRECTORY)) FS_mkdirs(USERS_DIRECTORY);
    ok = FS_writeAtomic(path, text);
    if (!ok) LOG_print(LOG_FILE_IO_ERROR, "%s could not be written: %s", path.c_str(), FS_lastError().c_str());
  }
  e.stamp = FS_stampAsSpelt(path);  // what is on disk now is what the entry holds
  return ok;
}

}  // namespace

std::string USERFILTER_path(std::string_view call) {
  std::string path = TOOLS_userCmdPath(call);  // "users\<call>.cmd"
  path.replace(path.size() - 4, 4, ".flt");
  return path;
}

std::string USERFILTER_fileText(const FilterSet (&sets)[FILTER_KIND_COUNT], uint32_t options) {
  std::string text;
  for (FilterKind kind : KINDS) {
    for (const FilterLine& l : sets[static_cast<int>(kind)].lines()) {
      text += l.accept ? "accept/" : "reject/";
      text += FILTERSET_kindName(kind);
      text += ' ';
      text += static_cast<char>('0' + l.slot);
      text += ' ';
      text += l.text;
      text += '\n';
    }
  }
  for (const OptionWord& o : OPTIONS)
    if (options & o.bit) {
      text += o.line;
      text += '\n';
    }
  if (!text.empty()) text = "# ACCEPT/, REJECT/ and line-format settings of this user\n" + text;
  return text;
}

int USERFILTER_parse(std::string_view text, FilterSet (&sets)[FILTER_KIND_COUNT], uint32_t& options,
                     std::string* firstBad) {
  for (FilterSet& s : sets) s.clearAll();
  options = 0;
  int skipped = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    std::string lowered = lower(line);
    bool known = false;
    for (const OptionWord& o : OPTIONS)
      if (lowered == o.line) {
        options |= o.bit;
        known = true;
      }
    if (known) continue;
    // "<accept|reject>/<kind> <slot> <expression>"
    size_t slash = lowered.find('/'), blank = lowered.find(' ');
    bool ok = false;
    if (slash != std::string::npos && blank != std::string::npos && slash < blank) {
      std::string verb = lowered.substr(0, slash), kindWord = lowered.substr(slash + 1, blank - slash - 1);
      std::string_view rest = trim(line.substr(blank));
      int kind = -1;
      for (FilterKind k : KINDS)
        if (kindWord == FILTERSET_kindName(k)) kind = static_cast<int>(k);
      if ((verb == "accept" || verb == "reject") && kind >= 0 && rest.size() > 2 && TEXT_isDigit(rest[0]) &&
          TEXT_isBlank(rest[1])) {
        int slot = rest[0] - '0';
        std::string expression(trim(rest.substr(1)));
        FilterExpr expr;
        std::string bad;
        if (FILTEREXPR_compile(static_cast<FilterKind>(kind), expression, expr, bad)) {
          sets[kind].set(verb == "accept", slot, expression, std::move(expr));
          ok = true;
        }
      }
    }
    if (!ok) {
      if (skipped++ == 0 && firstBad) *firstBad = std::string(line);
    }
  }
  return skipped;
}

bool USERFILTER_passes(int channel, FilterKind kind, const FilterItem& item) {
  uint32_t options = 0;
  return USERFILTER_passes(channel, kind, item, options);
}

uint32_t USERFILTER_options(int channel) {
  Entry* e = entryOf(channel);
  return e ? e->options : 0;
}

bool USERFILTER_passes(int channel, FilterKind kind, const FilterItem& item, uint32_t& options) {
  Entry* e = entryOf(channel);
  if (!e) {
    options = 0;
    return true;
  }
  options = e->options;
  return e->passes(kind, item);
}

const FilterSet* USERFILTER_get(int channel, FilterKind kind) {
  USERFILTER_refresh();
  Entry* e = entryOf(channel);
  return e ? &e->sets[static_cast<int>(kind)] : nullptr;
}

bool USERFILTER_setLine(int channel, FilterKind kind, bool accept, int slot, std::string text, FilterExpr expr) {
  USERFILTER_refresh();
  Entry* e = entryOf(channel);
  if (!e) return false;
  e->sets[static_cast<int>(kind)].set(accept, slot, std::move(text), std::move(expr));
  e->noteKinds();
  return save(channel, *e);
}

bool USERFILTER_clear(int channel, FilterKind kind, int slot) {
  USERFILTER_refresh();
  Entry* e = entryOf(channel);
  if (!e) return false;
  if (slot < 0)
    e->sets[static_cast<int>(kind)].clearAll();
  else
    e->sets[static_cast<int>(kind)].clear(slot);
  e->noteKinds();
  return save(channel, *e);
}

bool USERFILTER_setOption(int channel, uint32_t option, bool on) {
  USERFILTER_refresh();
  Entry* e = entryOf(channel);
  if (!e) return false;
  e->options = on ? (e->options | option) : (e->options & ~option);
  return save(channel, *e);
}

void USERFILTER_refresh() {
  int64_t now = CLOCK_steadyMs();
  if (lastCheckMs >= 0 && now >= lastCheckMs && now - lastCheckMs < FILEWATCH_interval()) return;
  lastCheckMs = now;
  ++checkRound;
}

void USERFILTER_forget() {
  entries.clear();
  lastCheckMs = -1;
}
