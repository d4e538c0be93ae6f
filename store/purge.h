// Purging the spot files: each purge saves the whole file as a ".old" copy
// beside it (system\bin\dx.old ...), then keeps only the records younger
// than a number of days.  The age of a record is the node's time now minus
// the start of the record's date (TOOLS_dateToTime); a record whose age is
// the limit or more goes.
//
// Nothing is ever lost on the way: the copy is written under a temporary
// name, flushed and renamed to ".old"; the purged file is written beside
// the original, flushed and renamed over it.  A node killed at any moment
// leaves the file whole, either as it was or purged.  The in-memory windows
// of the spot store follow at once.
//
// Progress texts go to the channel (none for channel -1).  Each operation
// returns 1 done, 0 failed (the file is then as it was; the failure is
// logged as a file error "fopen in PURG_dx -> dx.bin" and so on).
#pragma once

#include <cstdint>

int PURG_dx(int channel, int days);
int PURG_announce(int channel, int days);
int PURG_wwv(int channel, int days);
int PURG_wcy(int channel, int days);

// The automatic daily purge of the four spot files (SET/AUTOPURGE): 0 days
// is off, the start-up value.  Once on, the first minute tick of every new
// day of the node's clock purges the four files with that age, quietly
// (one STATUS log line per file).
void PURG_setAutoDays(int days);
int PURG_autoDays();
// Called every minute by the main loop; 1 when it purged.
int PURG_autoTick();
