// The main, SHOW/ and UPDATE/ command tables (the SET/ table is in set.cpp).
// Keywords are tried in exactly this order: the order decides overlapping
// abbreviations ("c" is CONNECT, "conf" CONFERENCE, "q" BYE, "s" SEND).
// A row without a handler belongs to a command that is not built yet; it
// answers not handled, which the caller sees as message 2.
#include <iterator>

#include "commands/dispatch.h"
#include "commands/handlers.h"

namespace {

constexpr CommandRow min(const char* keyword, int minimum, int rcmd, unsigned rights, CommandHandler handler = nullptr) {
  return CommandRow{keyword, Match::Min, minimum, nullptr, rcmd, rights, handler, false};
}

constexpr CommandRow exact(const char* keyword, int rcmd, unsigned rights, CommandHandler handler = nullptr) {
  return CommandRow{keyword, Match::Exact, 0, nullptr, rcmd, rights, handler, false};
}

// An abbreviation (the keyword's length as minimum: the exact word), or any
// word beginning with `prefix`.
constexpr CommandRow slash(const char* keyword, int minimum, const char* prefix, int rcmd, unsigned rights,
                           CommandHandler handler = nullptr) {
  return CommandRow{keyword, Match::Slash, minimum, prefix, rcmd, rights, handler, false};
}

const CommandRow MAIN_ROWS[] = {
    min("announce", 1, 0, R_NOT_RX, USER_announce),
    min("bye", 1, 0, R_NOT_CONSOLES, USER_bye),
    min("conference", 4, 0, R_NOT_IN_CONF, USER_conference),
    min("connect", 1, 2, R_SYSOP, LINKCMD_connect),
    min("convert", 4, 1, R_ANY, USER_convert),
    min("disconnect", 2, 2, R_CONSOLE, LINKCMD_disconnect),
    exact("done", 0, R_CONSOLE | R_CONFIGURING, SYSOP_done),
    exact("dx", 0, R_NOT_RX, USER_dx),
    exact("eu", 0, R_NOT_RX),
    exact("exit", 0, R_CONSOLE, SYSOP_exit),
    exact("fa", 2, R_CONSOLE),
    exact("fb", 2, R_SYSOP),
    exact("fd", 2, R_CONSOLE),
    min("forward", 2, 2, R_CONSOLE),
    min("fwd", 2, 2, R_SYSOP),
    min("help", 1, 1, R_ANY),
    min("ifnnode", 4, 0, R_CONSOLE, SYSOP_ifNNode),
    min("ifnode", 4, 0, R_CONSOLE, SYSOP_ifNode),
    exact("index", 0, R_SYSOP, SYSOP_index),
    min("information", 1, 1, R_ANY, USER_information),
    min("init", 1, 2, R_SYSOP, LINKCMD_init),
    min("kill", 1, 2, R_NOT_RX),
    min("list", 1, 1, R_ANY),
    exact("ll", 1, R_ANY),
    exact("lm", 1, R_ANY),
    exact("ln", 1, R_ANY),
    exact("l>", 1, R_ANY),
    exact("l<", 1, R_ANY),
    exact("ls", 1, R_ANY),
    min("medit", 3, 0, R_SYSOP),
    min("purge", 2, 0, R_CONSOLE),
    min("ping", 2, 0, R_NOT_RX, USER_ping),
    min("rcmd", 2, 0, R_CONSOLE, SYSOP_rcmd),
    // QUIT typed in full on a console ends the node; elsewhere the next row
    // (BYE) takes it.
    CommandRow{"quit", Match::Exact, 0, nullptr, RCMD_NONE, R_CONSOLES_ONLY, SYSOP_quit, true},
    min("quit", 1, 0, R_NOT_CONSOLES, USER_bye),  // BYE
    min("read", 1, 2, R_ANY),
    min("send", 1, 0, R_ANY),
    exact("sp", 0, R_ANY),
    exact("sb", 0, R_ANY),
    min("shutdown", 4, RCMD_NONE, R_CONSOLES_ONLY, SYSOP_shutdown),
    min("sysop", 2, 0, R_SYSOP, SYSOP_sysop),
    min("talk", 1, 0, R_NOT_RX, USER_talk),
    exact("wwv", 0, R_NOT_RX, USER_wwv),
    exact("?", 1, R_ANY),  // HELP
    CommandRow{"[", Match::Bracket, 0, nullptr, 0, R_ANY, nullptr, false},  // BBS identification
    exact("#newmail#", RCMD_NONE, R_ANY, SYSOP_newMail),
};

// SHOW/: keywords are matched against the whole sub-command, so that
// SHOW/DX/20 reaches DX through its "dx/" prefix.  The rows marked console
// need console rights when they are used without argument (the setting
// displays); that test is the handler's.
const CommandRow SHOW_ROWS[] = {
    min("ann_age", 5, 1, R_ANY),
    slash("announce", 1, "a/", 1, R_ANY),
    min("beam", 1, 1, R_ANY),
    min("buffer_timeout", 8, 1, R_ANY),
    min("cluster", 2, 1, R_ANY),
    min("configuration", 1, 1, R_ANY),
    min("c/n", 3, 1, R_ANY),
    min("date", 4, 1, R_NOT_RX),
    min("memleft", 3, 1, R_ANY),
    min("database", 4, 1, R_ANY, DBCMD_list),
    min("dx_age", 4, 1, R_ANY),
    slash("dx", 2, "dx/", 1, R_ANY),
    exact("fc", 2, R_ANY),
    min("filter", 1, 1, R_ANY),
    min("hops", 3, 1, R_ANY),
    min("language", 3, 0, R_ANY),
    min("mail_age", 6, 1, R_ANY),
    min("motd", 3, 1, R_CONSOLE),
    min("page_timeout", 6, 1, R_ANY),
    min("page", 2, 0, R_ANY),
    min("prefix", 1, 1, R_ANY),
    min("register", 2, 0, R_CONSOLE),
    min("station", 2, 2, R_NOT_RX),
    min("sun", 2, 1, R_ANY),
    min("spot_age", 4, 1, R_ANY),
    min("time", 1, 1, R_ANY),
    min("tnc_status", 3, 1, R_CONSOLE),
    min("users", 1, 1, R_ANY),
    min("usercmd", 5, 0, R_ANY),
    min("version", 3, 1, R_ANY),
    min("wwfilter", 3, 0, R_ZONE_FILTER),
    slash("wwv", 3, "wwv/", 1, R_ANY),
    slash("wcy", 3, "wcy/", 1, R_ANY),
    CommandRow{"(database)", Match::Any, 0, nullptr, 1, R_ANY, DBCMD_show, false},  // query
};

// UPDATE/: never for remote commands; an empty sub-command is not handled.
const CommandRow UPDATE_ROWS[] = {
    min("config", 4, RCMD_NONE, R_LOCAL | R_CONSOLE, SYSOP_updateConfig),
    CommandRow{"(database)", Match::Any, 0, nullptr, RCMD_NONE, R_LOCAL | R_NOT_RX, DBCMD_update, false},  // update
};

}  // namespace

TableView COMMANDS_table(Table table) {
  switch (table) {
    case Table::Main:
      return {MAIN_ROWS, std::size(MAIN_ROWS)};
    case Table::Show:
      return {SHOW_ROWS, std::size(SHOW_ROWS)};
    case Table::Set:
      return SET_rows();
    case Table::Update:
      return {UPDATE_ROWS, std::size(UPDATE_ROWS)};
  }
  return {nullptr, 0};
}
