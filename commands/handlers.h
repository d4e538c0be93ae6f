// Inside the command interpreter: the handlers named by the command tables,
// the line handlers of pending interactions, and the reply helpers they
// share.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatch.h"

// ---- Replies.

// Queues text on the channel's output (any length).
void CMD_reply(int channel, std::string_view text);
void CMD_replyf(int channel, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends catalogue message `number`.
void CMD_message(int channel, int number);
// Sends the prompt; returns 1 (handled), for `return CMD_prompt(channel);`.
int CMD_prompt(int channel);
// The words for on and off in the channel's language (messages 63 and 64
// without their line end).
std::string CMD_onOffWord(int channel, bool on);
// Upper- and lower-cased copies (ASCII letters).
std::string CMD_upper(std::string_view text);
std::string CMD_lower(std::string_view text);

// ---- The SET/ table (commands/set.cpp).
TableView SET_rows();

// ---- Sysop commands (commands/sysop.cpp).
int SYSOP_done(int channel, const CmdArgs& args);
int SYSOP_exit(int channel, const CmdArgs& args);
int SYSOP_quit(int channel, const CmdArgs& args);
int SYSOP_shutdown(int channel, const CmdArgs& args);
int SYSOP_sysop(int channel, const CmdArgs& args);
int SYSOP_newMail(int channel, const CmdArgs& args);

// ---- Remote commands, configuration reload, databases (commands/nodecmd.cpp).
int SYSOP_rcmd(int channel, const CmdArgs& args);
int SYSOP_ifNode(int channel, const CmdArgs& args);
int SYSOP_ifNNode(int channel, const CmdArgs& args);
int SYSOP_index(int channel, const CmdArgs& args);
int SYSOP_updateConfig(int channel, const CmdArgs& args);
int DBCMD_list(int channel, const CmdArgs& args);    // SHOW/DATABASE
int DBCMD_show(int channel, const CmdArgs& args);    // SHOW/<database> [key]
int DBCMD_update(int channel, const CmdArgs& args);  // UPDATE/<database> key

// ---- Link commands (commands/link.cpp).
int LINKCMD_connect(int channel, const CmdArgs& args);
int LINKCMD_disconnect(int channel, const CmdArgs& args);
int LINKCMD_init(int channel, const CmdArgs& args);

// ---- User commands (commands/user.cpp).
int USER_dx(int channel, const CmdArgs& args);
int USER_announce(int channel, const CmdArgs& args);
int USER_talk(int channel, const CmdArgs& args);
int USER_conference(int channel, const CmdArgs& args);
int USER_wwv(int channel, const CmdArgs& args);
int USER_ping(int channel, const CmdArgs& args);
int USER_convert(int channel, const CmdArgs& args);
int USER_information(int channel, const CmdArgs& args);
int USER_bye(int channel, const CmdArgs& args);

// ---- Line handlers of pending interactions: each takes the line (1).
int USER_talkLine(int channel, std::string_view line);       // ST_TALK
int USER_confLocalLine(int channel, std::string_view line);  // ST_CONF_LOCAL
int USER_confNetLine(int channel, std::string_view line);    // ST_CONF_NET
int ENTRY_motdLine(int channel, std::string_view line);     // ST_MOTD_ENTRY
int ENTRY_userCmdLine(int channel, std::string_view line);  // ST_USERCMD_ENTRY
int ENTRY_pageAnswer(int channel, std::string_view line);   // ST_PAGE_PROMPT
int ENTRY_dbLine(int channel, std::string_view line);       // ST_DB_ENTRY
int SYSOP_exitAnswer(int channel, std::string_view line);   // ST_EXIT_CONFIRM
int SYSOP_sysopAnswer(int channel, std::string_view line);  // ST_SYSOP_ANSWER
int CFILTER_closedAnswer(int channel, std::string_view line);  // ST_CFILTER_CLOSED
int CFILTER_rxAnswer(int channel, std::string_view line);      // ST_CFILTER_RX
