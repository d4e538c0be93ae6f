#include "commands/remote.h"

#include "core/channel.h"
#include "core/log.h"
#include "core/nodes.h"
#include "platform/fs.h"
#include "protocol/linkcfg.h"
#include "refdata/textnum.h"

namespace {

constexpr size_t CALLER_MAX = 15;

std::string caller;

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = TEXT_upper(c);
  return s;
}

// The level word, any abbreviation of it down to its first letter.
RcmdStanding levelOf(std::string_view word, bool& known) {
  std::string w = upper(word);
  known = true;
  auto prefixOf = [&](std::string_view full) { return !w.empty() && w.size() <= full.size() && full.starts_with(w); };
  if (prefixOf("USER")) return RcmdStanding::User;
  if (prefixOf("SYSOP")) return RcmdStanding::Sysop;
  if (prefixOf("DENY")) return RcmdStanding::Deny;
  known = false;
  return RcmdStanding::None;
}

// The first two blank-separated words of a line; the count of words found
// (0, 1 or 2).
int twoWords(std::string_view line, std::string_view& first, std::string_view& second) {
  std::string_view words[2];
  int n = 0;
  size_t pos = 0;
  while (n < 2) {
    while (pos < line.size() && TEXT_isBlank(line[pos])) ++pos;
    if (pos >= line.size()) break;
    size_t end = pos;
    while (end < line.size() && !TEXT_isBlank(line[end])) ++end;
    words[n++] = line.substr(pos, end - pos);
    pos = end;
  }
  first = words[0];
  second = words[1];
  return n;
}

}  // namespace

RcmdStanding RCMD_standing(std::string_view text, std::string_view who, std::vector<RcmdSyntaxError>* errors) {
  std::string call = upper(who);
  int number = 0;
  RcmdStanding result = RcmdStanding::None;
  TEXT_forEachLine(text, [&](std::string_view line) {
    ++number;
    std::string_view level, patterns;
    int words = twoWords(line, level, patterns);
    if (words == 0 || level.front() == '#') return true;
    if (words == 1) {
      if (errors) errors->push_back({number, std::string(line)});
      return true;
    }
    if (!LINK_patternMatch(upper(patterns), call)) return true;
    bool known = false;
    RcmdStanding standing = levelOf(level, known);
    if (!known) {
      if (errors) errors->push_back({number, std::string(line)});
      return true;
    }
    result = standing;
    return false;
  });
  return result;
}

void RCMD_setCaller(std::string_view node) { caller = upper(node.substr(0, CALLER_MAX)); }

const std::string& RCMD_caller() { return caller; }

int RCMD_isAllowed(int channel, int level) {
  if (channel < CHAN_RCMD_BASE) return 1;
  if (level <= RCMD_LEVEL_LOCAL) return 0;
  std::string text;
  if (!FS_readAll(RCMD_FILE, text)) {
    LOG_fileError("fopen in RCMD_isAllowed on ~\\system\\rcmd.dat ");
    return 0;
  }
  std::vector<RcmdSyntaxError> errors;
  RcmdStanding standing = RCMD_standing(text, caller, &errors);
  for (const auto& e : errors) LINK_syntaxError(RCMD_FILE, e.line, e.number);

  // Only a node that lies behind the link the command came over may claim
  // what the file gives it: anybody can put any callsign in the frame.
  int link = channel - CHAN_RCMD_BASE;
  int row = -1, index = 0;
  bool genuine = NODES_locate(caller, row, index) && row == link;
  if (!genuine && standing != RcmdStanding::None) {
    LOG_messages(link, 0, LOG_BADCALL, "remote command from %s: not behind this link, %s standing refused",
                 caller.c_str(), RCMD_FILE);
    standing = RcmdStanding::None;
  }
  switch (standing) {
    case RcmdStanding::Sysop:
      return 1;
    case RcmdStanding::Deny:
      return 0;
    case RcmdStanding::User:
    case RcmdStanding::None:
      return level == RCMD_LEVEL_USER ? 1 : 0;
  }
  return 0;
}
