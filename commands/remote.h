// What a command run for a linked node (a remote command) may do here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Levels of the command tables: 0 never for remote callers, 1 for remote
// nodes, 2 only for remote nodes with sysop standing.
inline constexpr int RCMD_LEVEL_LOCAL = 0;
inline constexpr int RCMD_LEVEL_USER = 1;
inline constexpr int RCMD_LEVEL_SYSOP = 2;

inline constexpr const char* RCMD_FILE = "system\\rcmd.dat";

// What system\rcmd.dat gives a remote caller: the level word of the first
// line whose patterns match it.
enum class RcmdStanding { None, User, Sysop, Deny };

// A line of the file that could not be used (reported to the sysops).
struct RcmdSyntaxError {
  int number = 0;  // 1-based line number
  std::string line;
};

// Reads the text of system\rcmd.dat for `caller` (a node callsign, upper
// case): lines beginning with "#" and empty lines are skipped; each other
// line is a level (USER, SYSOP or DENY, any abbreviation down to the first
// letter, any case) and a ":"-separated pattern list ("*" a prefix
// wildcard, patterns compared in upper case).  A line with one word, and a
// matching line whose level is none of the three, go to `errors` and are
// skipped.
RcmdStanding RCMD_standing(std::string_view fileText, std::string_view caller,
                           std::vector<RcmdSyntaxError>* errors = nullptr);

// The node a remote command being run here came from (set by the receiver
// of remote commands before it runs the command; cut to 15 characters).
void RCMD_setCaller(std::string_view node);
const std::string& RCMD_caller();

// 1 when a command of `level` may run for the channel.  Channels below 100
// (stations and consoles of this node) are always allowed.  For a
// remote-command channel (100 + the link the command came over): level 0
// never; nothing at all when system\rcmd.dat cannot be read; otherwise the
// caller's standing decides: SYSOP levels 1 and 2, DENY neither, USER and no
// matching line level 1.  A caller that is not a known node lying behind the
// link the command came over counts as matching no line (its claim to a
// standing is refused and logged).
int RCMD_isAllowed(int channel, int level);
