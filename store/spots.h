// The spot files: DX spots, announcements, WWV and WCY reports (records in
// store/spots_records.h), with the duplicate, age and currency tests every
// spot or report passes before it is stored and relayed, and the reads of
// the n-th newest record for the SHOW commands.
//
// Each operation opens its file, does its work and closes it again, except
// that the handle an add operation appends with stays open until the main
// loop finds nothing to do or a second has passed (SPOTS_closeFiles); every record is flushed at once.  The add operations cut their argument
// texts in place (callers build their frames and user lines from the cut
// texts afterwards) and turn CR, LF and NUL in them into blanks, so that no
// stored text can break a line when it is shown or relayed.
//
// The files stay the truth.  The duplicate tests of DX spots and
// announcements, and the reads of their newest records, are answered from
// an in-memory window of the newest records, kept in step with every append
// and read again whenever the file's size or modification time shows that
// it was changed by anybody else (a purge, a copy, an editor); the answers
// are those of a walk through the file.
//
// Call order of the frame handlers and senders:
//   DX:            DX_isDupe, then DX_add when it returned 0 (SPOTS_storeDx).
//   Announcements: ANNOUNCE_isDupe, then relay, then ANNOUNCE_add.
//   WWV:           WWV_isDupe, WWV_isCurrent, WWV_add (SPOTS_storeWwv).
//   WCY:           WCY_isCurrent, WCY_isDupe, WCY_add (SPOTS_storeWcy).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "refdata/packtime.h"
#include "store/spots_records.h"

// Age settings in seconds (SET/DX_AGE, SET/SPOT_AGE, SET/ANN_AGE).
extern int DX_agePast;    // oldest acceptable DX spot, relative to now (1800)
extern int DX_ageFuture;  // furthest acceptable future time of a DX spot (900)
extern int ANNOUNCE_age;  // window of identical announcements (86400)

// Records walked at most by the duplicate tests.
inline constexpr int DX_WALK = 4000;
inline constexpr int ANNOUNCE_WALK = 4000;
inline constexpr int WX_WALK = 50;

// Cuts a text field as it will be stored: CR, LF and NUL become blanks, then
// the text is cut to `max` characters.
void SPOTS_cut(std::string& text, size_t max);
std::string SPOTS_stored(std::string_view text, size_t max);

// ---- DX spots ("system\bin\dx.bin")

// 0 new, 1 duplicate (LOG_DUPE), 11 refused for its age (LOG_AGE).  The texts
// are compared in the form DX_add would store them.
int DX_isDupe(std::string_view dxCall, int32_t frequency, std::string_view comment, std::string_view time,
              std::string_view date, std::string_view spotter);
// Cuts node and spotter to 9 characters, dx call to 14, comment to 30, date
// to 11 and time to 4 (in place) and appends the spot.  1 stored, 0 when the
// file cannot be opened (logged).
int DX_add(std::string& dxCall, int32_t frequency, std::string& comment, std::string& time, std::string& date,
           std::string& spotter, std::string& node);
// The n-th newest record (n = 1 the newest): 1, or 0 when the file holds
// fewer than n whole records or cannot be opened.
int DX_get(int n, DxRecord& out);
// DX_isDupe, then DX_add when it found nothing: 0 stored, its result, or
// LOG_FILE_IO_ERROR when the spot could not be stored (nothing is left of
// it in the file).
int SPOTS_storeDx(std::string& dxCall, int32_t frequency, std::string& comment, std::string& time,
                  std::string& date, std::string& spotter, std::string& node);

// SHOW/DX's search.  Positions (1 = the newest) of the newest `want`
// spots that pass: every spot when `a` is empty; else, when `b` is empty,
// a DX call containing `a` or a spot of `band`; when `b` is given, a DX
// call containing `b` in `band`.  Band 0 (none asked for) matches no spot.  The walk gives up when the steady clock
// passes `deadlineMs`, with what it has found.  Answered from an in-memory
// index of every spot's DX call and band, kept in step with the file (its
// new records are read as it grows; any other change reads it again).
void DX_search(std::string_view a, std::string_view b, int32_t band, int want, int64_t deadlineMs,
               std::vector<int>& out);
// The same by reading the file record by record (reference).
void DX_searchWalk(std::string_view a, std::string_view b, int32_t band, int want, int64_t deadlineMs,
                   std::vector<int>& out);

// Every whole spot of the file from the newest back: `visit` gets its
// position (1 = the newest) and record and answers whether to go on.  The
// walk also ends when the steady clock passes `deadlineMs` (looked at after
// every block of records).  The file is read in blocks; nothing is kept.
void DX_scan(int64_t deadlineMs, const std::function<bool(int n, const DxRecord& record)>& visit);

// ---- Announcements ("system\bin\announce.bin")

// 0 or 1; `time` is the announcement's packed time.
int ANNOUNCE_isDupe(std::string_view node, std::string_view target, std::string_view announcer,
                    std::string_view text, PackedTime time);
// Cuts target to 20 and text to 255 characters (in place) and appends the
// announcement.  1 stored, 0 when the file cannot be opened.
int ANNOUNCE_add(std::string_view node, std::string& target, std::string_view announcer, uint8_t flags,
                 std::string& text, PackedTime time);
// Like DX_get; fails silently.
int ANNOUNCE_get(int n, AnnounceRecord& out);

// ---- WWV reports ("system\bin\wwv.bin")

int WWV_isDupe(std::string_view spotter, std::string_view forecast, std::string_view date, std::string_view time,
               int32_t sfi, int32_t a, int32_t k);
// 1 acceptable, 0 refused: four hours old or more, or a report for the same
// three-hour period of the same date is stored as the newest.
int WWV_isCurrent(std::string_view date, std::string_view time);
// Stores nothing when sfi > 999, a > 999 or k > 99; otherwise cuts node to
// 9, strips the spotter's SSID and cuts it to 6, cuts forecast to 80, date
// to 11 and time to 4 (in place) and appends.  1 stored, else 0.
int WWV_add(std::string& node, std::string& spotter, std::string& forecast, std::string& date, std::string& time,
            int32_t sfi, int32_t a, int32_t k);
// Like DX_get; an absent file is created empty.
int WWV_get(int n, WwvRecord& out);
// WWV_isDupe (LOG_DUPE), WWV_isCurrent (LOG_WX_TWICE), WWV_add: 0 when the
// report passed both tests.
int SPOTS_storeWwv(std::string& node, std::string& spotter, std::string& forecast, std::string& date,
                   std::string& time, int32_t sfi, int32_t a, int32_t k);

// ---- WCY reports ("system\bin\wcy.bin")

// 1 acceptable, 0 refused: two hours old or more, or the newest stored
// report has the same date and time.
int WCY_isCurrent(std::string_view date, std::string_view time);
int WCY_isDupe(std::string_view node, std::string_view logger, std::string_view date, std::string_view time);
// 1 stored; 0 refused (sfi outside 65..300, a outside 0..400, r outside
// 0..300, k outside 0..9) or not stored.  Cuts date to 11, time to 4, sa and
// gmf to 3, au to 6, logger and node to 9 (in place).
int WCY_add(std::string& date, std::string& time, int32_t sfi, int32_t a, int32_t k, int32_t expK, int32_t r,
            std::string& sa, std::string& gmf, std::string& au, std::string& logger, std::string& node);
int WCY_get(int n, WcyRecord& out);
// WCY_isCurrent (LOG_WX_TWICE), WCY_isDupe (LOG_DUPE), WCY_add
// (LOG_INTERNAL_ERROR): 0 when stored.
int SPOTS_storeWcy(std::string& date, std::string& time, int32_t sfi, int32_t a, int32_t k, int32_t expK,
                   int32_t r, std::string& sa, std::string& gmf, std::string& au, std::string& logger,
                   std::string& node);

// The file and the reason of the last append that failed ("" when none
// has).  A failed append is logged once a minute at most per file while the
// file cannot be written, with the count of the failures left out.
const std::string& SPOTS_lastFailure();

// ---- The in-memory windows

// On by default; off makes every test walk its file (for measurements).
void SPOTS_setWindows(bool on);
bool SPOTS_windows();
// Forgets the windows: the next test reads the files again.  For code that
// rewrites a spot file in place within the same second (the purge).
void SPOTS_forget();
// Closes the append handles kept open while the main loop is busy.
void SPOTS_closeFiles();
// While on, the DX spots stored go to the file together, at SPOTS_flush (or
// when turned off, or before the file is read or checked here): the loop
// turns it on while it takes the lines of a node link, so that a flood of
// spots costs one write per read of the link instead of one per spot.  A
// write that fails then is logged, and the spots of it are not kept.
void SPOTS_setBatching(bool on);
void SPOTS_flush();
// Start-up: a spot file whose last record is cut short is trimmed to its
// whole records (logged) before anything is read or appended.
void SPOTS_checkFiles();

// The plain walks through the files, as the windows answer them.
int DX_isDupeWalk(std::string_view dxCall, int32_t frequency, std::string_view comment, std::string_view time,
                  std::string_view date, std::string_view spotter);
int ANNOUNCE_isDupeWalk(std::string_view node, std::string_view target, std::string_view announcer,
                        std::string_view text, PackedTime time);
int DX_getWalk(int n, DxRecord& out);
int ANNOUNCE_getWalk(int n, AnnounceRecord& out);
