// The program's face to the person who starts it.  On Windows: one copy per
// session, the start-up dialog shown for a few seconds, the icon in the
// notification area with its menu (About, Exit) and the About box.  On other
// systems: the terminal the program was started from.
#pragma once

#include <functional>
#include <string>

// Whether no other copy of the program runs: on Windows a named mutex of the
// session, on other systems the lock file `lockFile` of the working
// directory (a native path).  The mark stays until the process ends.
bool UI_onlyCopy(const std::string& lockFile);

// Tells that another copy runs ("Orvex already active"): on standard error,
// and on Windows in a message box as well.
void UI_alreadyActive();

// Runs `node` (which never returns: the node ends the process itself) on a
// worker thread.  On Windows the calling thread serves the start-up dialog,
// the icon and its menu; when the user chooses Exit, or the Windows session
// ends, the node is asked to end in order, and the process ends at the
// latest a few seconds later.
[[noreturn]] void UI_run(std::function<void()> node);

// Called as the process ends, from whichever thread ends it: on Windows the
// icon leaves the notification area (also when the node ends by itself).
void UI_processEnds();
