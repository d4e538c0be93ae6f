// EU: the user editor for the name, home node, QTH and locator of a user
// record.  A station edits its own record; console rights edit any.
#include <string>

#include "commands/cmdstate.h"
#include "commands/handlers.h"
#include "core/blocks.h"
#include "core/channel.h"
#include "refdata/tools.h"
#include "store/users.h"
#include "transport/buffers.h"

namespace {

constexpr int MSG_ARG_COUNT = 58;
constexpr size_t CALL_MAX = 9;
constexpr size_t KEY_MAX = 6;
constexpr size_t EU_LINE_MAX = 255;

std::string ownCall(int channel) {
  if (channel < 0 || channel >= CHAN_COUNT) return {};
  std::string call = CHAN_call[static_cast<size_t>(channel)].str();
  TOOLS_stripSsid(call);
  return call;
}

void showRecord(int channel, const ChannelBlock& b) {
  CMD_replyf(channel, "Name      : %s\nHome Node : %s\nQth       : %s\nLocator   : %s\nEdit user %s (N,H,Q,L,WQ,E) >\n",
             b.editName.c_str(), b.editHomeNode.c_str(), b.editQth.c_str(), b.editLocator.c_str(),
             b.editCall.c_str());
}

std::string cut(std::string_view text, size_t n) { return std::string(text.substr(0, n)); }

}  // namespace

int USEREDIT_eu(int channel, const CmdArgs& a) {
  if (a.count > 2) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  std::string call = ownCall(channel);
  if (a.count == 2) {
    std::string asked = CMD_upper(cut(a.arg[1], CALL_MAX));
    std::string askedBase = asked;
    TOOLS_stripSsid(askedBase);
    if (!(CHAN_kindOf(channel) & KIND_CONSOLE) && askedBase != call) {
      CMD_message(channel, MSG_ARG_COUNT);
      return CMD_prompt(channel);
    }
    call = askedBase;
  }
  ChannelBlock& b = USERS_blockOf(channel);
  b.editCall = cut(call, KEY_MAX);
  if (b.editCall.empty()) {
    CMD_message(channel, MSG_ARG_COUNT);
    return CMD_prompt(channel);
  }
  if (USERS_exists(b.editCall)) {
    USERS_getField(b.editCall, b.editName, USER_FIELD_NAME);
    USERS_getField(b.editCall, b.editHomeNode, USER_FIELD_HOMENODE);
    USERS_getField(b.editCall, b.editQth, USER_FIELD_QTH);
    USERS_getField(b.editCall, b.editLocator, USER_FIELD_LOCATOR);
    CMD_replyf(channel, "Editing user %s.\n", b.editCall.c_str());
    CHAN_stateOf(channel) |= ST_USER_EDIT;
    BUFFERS_addBuff(channel, "\r", BUFFERS_IN);  // shows the record
  } else {
    CMD_replyf(channel, "No entry in user database for %s. Create (Y/N) ?\n", b.editCall.c_str());
    CHAN_stateOf(channel) |= ST_USER_CREATE;
  }
  return CMD_prompt(channel);
}

int USEREDIT_createAnswer(int channel, std::string_view line) {
  int& state = CHAN_stateOf(channel);
  state &= ~ST_USER_CREATE;
  if (line.empty() || (line[0] != 'y' && line[0] != 'Y')) {
    CMD_reply(channel, "Aborted.\n");
    return CMD_prompt(channel);
  }
  ChannelBlock& b = USERS_blockOf(channel);
  b.editName.clear();
  b.editHomeNode.clear();
  b.editQth.clear();
  b.editLocator.clear();
  state |= ST_USER_EDIT;
  return USEREDIT_line(channel, "");
}

int USEREDIT_line(int channel, std::string_view input) {
  ChannelBlock& b = USERS_blockOf(channel);
  std::string_view line = input.substr(0, EU_LINE_MAX);
  size_t blank = line.find(' ');
  std::string command = CMD_lower(line.substr(0, blank));
  std::string_view value = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  if (command == "h") {
    b.editHomeNode = CMD_upper(cut(value, 9));
  } else if (command == "n") {
    b.editName = cut(value, 22);
  } else if (command == "q") {
    b.editQth = cut(value, 80);
  } else if (command == "l") {
    b.editLocator = CMD_upper(cut(value, 6));
  } else if (command == "wq") {
    USERS_setField(b.editCall, b.editName, USER_FIELD_NAME);
    USERS_setField(b.editCall, b.editQth, USER_FIELD_QTH);
    USERS_setField(b.editCall, b.editHomeNode, USER_FIELD_HOMENODE);
    USERS_setField(b.editCall, b.editLocator, USER_FIELD_LOCATOR);
    CHAN_stateOf(channel) &= ~ST_USER_EDIT;
    CMD_reply(channel, "User information saved.\n");
    // The station's own record in memory takes the new fields, so that its
    // next write keeps them.
    std::string own = ownCall(channel);
    UserRecord stored;
    if (!own.empty() && USERS_key(own) == b.editCall && USERS_getRecord(b.editCall, stored)) {
      UserRecord& mine = USERS_recordOf(channel);
      mine.name = stored.name;
      mine.qth = stored.qth;
      mine.homeNode = stored.homeNode;
      mine.locator = stored.locator;
    }
    return CMD_prompt(channel);
  } else if (command == "e") {
    CHAN_stateOf(channel) &= ~ST_USER_EDIT;
    CMD_reply(channel, "Exit without saving.\n");
    return CMD_prompt(channel);
  }
  showRecord(channel, b);
  return 1;
}
