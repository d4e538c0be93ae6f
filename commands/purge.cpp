// PURGE/what [days]: the sysop's purge of the spot files (store/purge.h),
// the mail directory and the BID database (mail/purge.h).
#include <string>

#include "commands/dispatch.h"
#include "commands/handlers.h"
#include "core/lang.h"
#include "core/strfmt.h"
#include "mail/purge.h"
#include "refdata/tools.h"
#include "store/purge.h"

namespace {

constexpr int MSG_INVALID = 18;
constexpr int MSG_ARG_COUNT = 58;
constexpr int MSG_INVALID_EXAMPLE = 74;
constexpr int DEFAULT_DAYS = 30;
constexpr int DEFAULT_BID_DAYS = 120;

using Purge = int (*)(int channel, int days);

struct PurgeRow {
  const char* keyword;
  int minimum;
  const char* heading;  // the first progress line, with the age
  Purge purge;          // nullptr: PURGE/MAIL, which has its own arguments
  int defaultDays;
};

int purgeBids(int channel, int days) { return PURG_bid(channel, days); }

// In the order in which the sub-commands are tried.
constexpr PurgeRow ROWS[] = {
    {"mail", 1, nullptr, nullptr, DEFAULT_DAYS},
    {"dx", 1, "PURG/DX %d\nPurging DX database in progress ...\n", PURG_dx, DEFAULT_DAYS},
    {"annonce", 1, "PURG/ANNOUNCE %d\nPurging announce database in progress ...\n", PURG_announce, DEFAULT_DAYS},
    {"wwv", 2, "PURG/WWV %d\nPurging WWV database in progress ...\n", PURG_wwv, DEFAULT_DAYS},
    {"wcy", 2, "PURG/WCY %d\nPurging WCY database in progress ...\n", PURG_wcy, DEFAULT_DAYS},
    {"bid", 2, "PURG/BID %d\nPurging BID database in progress ...\n", purgeBids, DEFAULT_BID_DAYS},
};

// PURGE/MAIL [d=days] [b=days]: the age of private mail ("d=", also taken
// as "p=") and of bulletins ("b="), each at most once, 30 days by default.
int purgeMail(int channel, const CmdArgs& a) {
  int ages[2] = {DEFAULT_DAYS, DEFAULT_DAYS};
  bool seen[2] = {false, false};
  for (int i = 1; i < a.count; ++i) {
    std::string word = CMD_lower(a.arg[static_cast<size_t>(i)]);
    int which = word.size() > 2 && word[1] == '=' ? (word[0] == 'd' || word[0] == 'p' ? 0 : word[0] == 'b' ? 1 : -1) : -1;
    int days = which >= 0 ? TOOLS_atoi(std::string_view(word).substr(2)) : 0;
    if (which < 0 || seen[which] || days <= 0) {
      LANG_setVar(8, a.arg[static_cast<size_t>(i)]);
      LANG_setVar(9, "PURG/MAIL d=30 b=30");
      CMD_message(channel, MSG_INVALID_EXAMPLE);
      return 1;
    }
    seen[which] = true;
    ages[which] = days;
  }
  CMD_replyf(channel, "PURG/MAIL d=%d b=%d\nPurging mail database in progress ...\n", ages[0], ages[1]);
  if (!PURG_mail(channel, ages[0], ages[1])) CMD_reply(channel, "Fatal error : aborted\n");
  return CMD_prompt(channel);
}

}  // namespace

int SYSOP_purge(int channel, const CmdArgs& a) {
  const PurgeRow* row = nullptr;
  for (const PurgeRow& r : ROWS)
    if (COMMANDS_match(a.arg[0], r.keyword, static_cast<size_t>(r.minimum))) {
      row = &r;
      break;
    }
  if (!row) return 0;
  if (!row->purge) return purgeMail(channel, a);
  if (a.count > 2) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  int days = row->defaultDays;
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
