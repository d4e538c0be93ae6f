// Running external programs: never through a shell; the arguments are given
// one by one and reach the program unchanged.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (looked up on the PATH when it has no directory part) with the
// arguments argv[1..], its standard output and standard error written to the
// native file `outputPath` (truncated first; no redirection when empty), and
// waits for it to end.  Returns its exit code, or -1 when it could not be
// started.
int PROCESS_run(const std::vector<std::string>& argv, const std::string& outputPath);

// A program running beside the node, started without waiting for it.
// Handles are positive; 0 is no program.
using ProcessHandle = long long;

// Starts argv[0] (a path: never looked up on the PATH) with the arguments
// argv[1..], its standard input empty and its standard output and standard
// error written to the existing native file `outputPath`.  Returns the
// handle, or 0 when it could not be started.
ProcessHandle PROCESS_start(const std::vector<std::string>& argv, const std::string& outputPath);
// Starts a command file: on Windows by the command interpreter of COMSPEC,
// every argument in double quotes so that none of its characters is taken as
// a further command, a pipe or a redirection (an argument holding a double
// quote, a "%", a "!" or a line end is refused: 0); elsewhere by /bin/sh with
// the file as its first argument.  Otherwise as PROCESS_start.
ProcessHandle PROCESS_startBatch(const std::string& file, const std::vector<std::string>& args,
                                 const std::string& outputPath);
// 0 while the program runs; 1 when it has ended: `exitCode` gets its exit
// status (-1 when it was ended by a signal) and the handle is released.
int PROCESS_check(ProcessHandle handle, int& exitCode);
// Ends the program (on POSIX systems with every process it started), waits
// for it and releases the handle.
void PROCESS_kill(ProcessHandle handle);

// True where a file without extension can be a program (POSIX systems).
bool PROCESS_bareNamesRun();

// Id of the running process.
long PROCESS_id();
