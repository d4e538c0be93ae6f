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

// Id of the running process.
long PROCESS_id();
