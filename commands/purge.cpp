// PURGE/what [days]: the sysop's purge of the spot files (store/purge.h).
// The mail and BID purges belong to the mail store; until it exists their
// sub-commands answer like a command that is not built.
#include <string>

#include "commands/dispatch.h"
#include "commands/handlers.h"
#include "core/strfmt.h"
#include "refdata/tools.h"
#include "store/purge.h"

namespace {

constexpr int MSG_INVALID = 18;
constexpr int MSG_ARG_COUNT = 58;
constexpr int DEFAULT_DAYS = 30;

using Purge = int (*)(int channel, int days);

struct PurgeRow {
  const char* keyword;
  int minimum;
  const char* heading;  // the first progress line, with the age
  Purge purge;          // nullptr: not built yet (not handled)
};

// In the order in which the sub-commands are tried.
constexpr PurgeRow ROWS[] = {
    {"mail", 1, nullptr, nullptr},
    {"dx", 1, "PURG/DX %d\nPurging DX database in progress ...\n", PURG_dx},
    {"annonce", 1, "PURG/ANNOUNCE %d\nPurging announce database in progress ...\n", PURG_announce},
    {"wwv", 2, "PURG/WWV %d\nPurging WWV database in progress ...\n", PURG_wwv},
    {"wcy", 2, "PURG/WCY %d\nPurging WCY database in progress ...\n", PURG_wcy},
    {"bid", 2, nullptr, nullptr},
};

}  // namespace

int SYSOP_purge(int channel, const CmdArgs& a) {
  const PurgeRow* row = nullptr;
  for (const PurgeRow& r : ROWS)
    if (COMMANDS_match(a.arg[0], r.keyword, static_cast<size_t>(r.minimum))) {
      row = &r;
      break;
    }
  if (!row || !row->purge) return 0;
  if (a.count > 2) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  int days = DEFAULT_DAYS;
  if (a.count == 2) {
    days = TOOLS_atoi(a.arg[1]);
    // A negative age would purge every record, spots of the future included.
    if (days <= 0) {
      CMD_message(channel, MSG_INVALID);
      return CMD_prompt(channel);
    }
  }
  CMD_replyf(channel, row->heading, days);
  if (!row->purge(channel, days)) CMD_reply(channel, "Fatal error : aborted\n");
  return CMD_prompt(channel);
}
