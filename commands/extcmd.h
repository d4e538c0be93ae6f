// Commands a sysop adds by dropping files into extcmd\ (for everybody) or
// syscmd\ (for channels with console rights): macros (<word>.mac, one
// command line per line) and external programs (<word>.exe, <word>.bat and,
// on POSIX systems, <word> without extension).  The command word is the
// whole first word in lower case, sub-command included: SH/XYZ looks for
// the macro sh/xyz.mac and the program sh\xyz.exe.
//
// A program runs beside the node: the node keeps serving every station
// while it runs, and the lines its own station types meanwhile wait until it
// has ended.  Its standard output and error go to a new private file of
// tmp\, which is shown to the station and removed when the program ends; a
// program that runs longer than the limit (SET/EXTCMD_TIMEOUT, 30 s by
// default) is ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"

// Queues the lines of `directory` + word + ".mac" (each expanded, marked with
// 0x7F and ended by "\r") into the channel's input; -1 when there is no such
// macro, else the number of lines queued.
int MACRO_command(int channel, std::string_view word, std::string_view tail, std::string_view directory);

// Results of EXTCMD_run besides -1 (no such program).
inline constexpr int EXTCMD_STARTED = -2;  // running; its output and the prompt follow when it ends
inline constexpr int EXTCMD_FAILED = -3;   // a program file exists but could not be run (said so)
// Starts the program `directory` + word for the channel with the words of
// `tail` as its arguments.
int EXTCMD_run(int channel, std::string_view word, std::string_view tail, std::string_view directory);

// Looks up the line's word among the programs and macros of extcmd\ and, for
// console rights, syscmd\ (steps of the interpreter before the command
// tables); 1 when one took the line (the prompt is sent or will follow).
int EXTCMD_lookup(int channel, const CmdArgs& args);

// The words of a program's command tail: blanks separate; a word in double
// quotes may hold blanks and the C escapes \" \\ \a \b \f \n \r \t \v, \ooo
// and \xhh.  At most `max` words.
std::vector<std::string> EXTCMD_splitWords(std::string_view tail, size_t max = 30);

// 1 when a program of the channel is running; the line is then kept and
// typed again once the program has ended.
int EXTCMD_hold(int channel, std::string_view line);
// Serves the running programs: shows the output of those that ended and
// ends those that ran too long.  Returns the number of programs finished.
int EXTCMD_poll();
// The station has gone: its program is ended and its output removed.
void EXTCMD_cancel(int channel);
// Ends every running program and removes its output (the node ends).
void EXTCMD_cancelAll();
// Number of programs running.
int EXTCMD_running();

// Time limit of a program in seconds (at least 1).
void EXTCMD_setTimeout(int seconds);
int EXTCMD_timeout();
