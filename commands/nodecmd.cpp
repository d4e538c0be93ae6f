// Sysop commands that reach other nodes and the node's own files: remote
// commands (RCMD), conditional commands (IFNODE, IFNNODE), the configuration
// reload (UPDATE/CONFIG), database indexes (INDEX), and the database rows of
// the SHOW/ and UPDATE/ tables (queries and new entries).
#include <string>

#include "commands/cmdstate.h"
#include "commands/handlers.h"
#include "commands/settings.h"
#include "core/channel.h"
#include "core/lang.h"
#include "core/nodes.h"
#include "protocol/config.h"
#include "protocol/rcmd.h"
#include "refdata/database.h"
#include "refdata/tools.h"
#include "transport/buffers.h"

namespace {

constexpr int MSG_ARG_MISSING = 17;
constexpr int MSG_INVALID = 18;
constexpr int MSG_UNKNOWN_CALL = 19;
constexpr int MSG_ARG_COUNT = 58;
constexpr size_t RCMD_NODE_MAX = 15;

int ifNode(int channel, const CmdArgs& a, bool wanted) {
  if (a.count < 3) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  int row = 0, index = 0;
  bool known = NODES_locate(CMD_upper(a.arg[1]), row, index) != 0;
  if (known == wanted) {
    // The command line is copied: the nested command reuses the parse.
    std::string command(a.rest(2));
    COMMANDS_do(channel, command);
  }
  return 1;
}

}  // namespace

int SYSOP_rcmd(int channel, const CmdArgs& a) {
  std::string node;
  std::string_view command;
  if (!a.arg[0].empty() && a.count >= 2) {
    node = a.arg[0];
    command = a.rest(1);
  } else if (a.arg[0].empty() && a.count >= 3) {
    // RCMD node command: the node as the first word.
    node = a.arg[1];
    command = a.rest(2);
  } else {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  node = CMD_upper(node.substr(0, RCMD_NODE_MAX));
  std::string user = channel < CHAN_COUNT ? CHAN_call[static_cast<size_t>(channel)].str() : std::string();
  if (!TOOLS_isCallsign(user)) user.clear();
  if (PROTOCOL_rCmd(channel, NODES_getCall(0, 0), node, user, command) != 0) {
    LANG_setVar(1, node);
    CMD_message(channel, MSG_UNKNOWN_CALL);
  }
  return CMD_prompt(channel);
}

int SYSOP_ifNode(int channel, const CmdArgs& a) { return ifNode(channel, a, true); }
int SYSOP_ifNNode(int channel, const CmdArgs& a) { return ifNode(channel, a, false); }

int SYSOP_index(int channel, const CmdArgs& a) {
  if (a.count < 2) {
    CMD_message(channel, MSG_ARG_MISSING);
    return CMD_prompt(channel);
  }
  if (a.count > 2) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  std::string name = CMD_lower(a.arg[1]);
  name = name.substr(0, name.find('.'));
  std::string shown = CMD_upper(name);
  if (DATABASE_index(name, 1))
    CMD_replyf(channel, "Database index file %s.IDX updated.\n", shown.c_str());
  else
    CMD_replyf(channel, "*** Error : unable to create index file %s.IDX\n", shown.c_str());
  return CMD_prompt(channel);
}

int SYSOP_updateConfig(int channel, const CmdArgs& a) {
  if (a.count != 2) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  std::string what = CMD_upper(a.arg[1]);
  SETTINGS_setConfiguring(true);
  if (CONFIG_upload(what)) {
    // DONE goes behind the replayed lines, on the console where they run,
    // whoever asked: until it comes, SET/CALL and SET/PORT stay as they are.
    BUFFERS_addBuff(CHAN_CONSOLE, "Done\r", BUFFERS_IN);
  } else {
    SETTINGS_setConfiguring(false);
    LANG_setVar(1, a.arg[1]);
    CMD_message(channel, MSG_INVALID);
    CMD_reply(channel, "Usage : UPDATE/CONFIG ALL|CFG|DB|HOPS|LANG\n");
  }
  return CMD_prompt(channel);
}

int DBCMD_list(int channel, const CmdArgs& a) {
  if (a.count > 1)
    CMD_message(channel, MSG_ARG_COUNT);
  else
    DATABASE_list(channel);
  return CMD_prompt(channel);
}

int DBCMD_update(int channel, const CmdArgs& a) {
  if (a.count > 2) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  if (!DATABASE_update(channel, a.arg[0], a.arg[1], 1)) return 0;
  if (CHAN_stateOf(channel) & ST_DB_ENTRY) return 1;  // the entry asks for its text
  return CMD_prompt(channel);
}
