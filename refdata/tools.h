// Helpers used across the node: callsigns (SSID, syntax), text clean-up and
// file copies and backups.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// ---- Callsigns: letters, digits, "/" and "-"; the SSID is the part after
// the first "-".

// Cuts the callsign at its first "-" (in place).
void TOOLS_stripSsid(std::string& call);
// The number after the first "-" (decimal, as TOOLS_atoi reads it); 0 when
// there is no "-".
int TOOLS_ssid(std::string_view call);
// Appends "-<n>" (in place).
void TOOLS_addSsid(std::string& call, int n);
// 1 when the text has 1 to 9 characters, all of them digits, upper-case
// letters, "/" or "-", and at least one digit; else 0.
int TOOLS_isCallsign(std::string_view text);

// ---- Text helpers (in place, except TOOLS_normalize and TOOLS_atoi).

// Cuts the text to at most n characters.
void TOOLS_truncate(std::string& text, size_t n);
// Removes every bell character (byte 7).
void TOOLS_stripBell(std::string& text);
// Removes every line feed.
void TOOLS_stripLf(std::string& text);
// Removes every line feed and every carriage return.
void TOOLS_stripCrLf(std::string& text);
// Turns every line feed into a carriage return.
void TOOLS_lfToCr(std::string& text);
// Backslashes become "/" (TOOLS_toSlash) or the other way round.
void TOOLS_toSlash(std::string& text);
void TOOLS_toBackslash(std::string& text);
// The text with every control byte (0x00..0x1F and 0x7F: line breaks, BEL,
// backspace, ESC ...) turned into a blank, so that a text typed by one
// station and shown to others or relayed cannot move their cursor, clear
// their screen or start a line of its own.  Bytes from 0x80 on stay.
std::string TOOLS_blankControls(std::string_view text);
// Only the printable bytes 0x21..0x7E of the text, in order (the form the
// duplicate checks compare).
std::string TOOLS_normalize(std::string_view text);
// Decimal value as the C library's atoi reads it (leading blanks, a sign,
// digits up to the first other character); 0 when there is no number.
// Values beyond the range of int are held at its ends.
int TOOLS_atoi(std::string_view text);
// ASCII letters only; other bytes are left as they are.
void TOOLS_upper(std::string& text);
void TOOLS_lower(std::string& text);

// ---- Files (node paths, see platform/fs.h).

// Calls `onLine` for every line of an open file, without its line feed and
// cut to `max` characters (the rest of a longer line is skipped); a last
// line without line feed counts too.  Returns the number of lines.
int TOOLS_eachLine(std::FILE* f, size_t max, const std::function<void(std::string&)>& onLine);

// Copies the file byte for byte to its backup path: the path with
// everything from the first "." of its file name replaced by ".bak"
// (".bak" appended when the name has no "."), for example
// "system\bin\queue.bin" -> "system\bin\queue.bak".  1 on success, else 0
// (open failures are logged as FILE_IO_ERROR events).
int TOOLS_makeBak(std::string_view path);
// The backup path TOOLS_makeBak writes.
std::string TOOLS_bakPath(std::string_view path);
// Size in bytes, 0 when the file does not exist.
int64_t TOOLS_fileSize(std::string_view path);
// Copies a file byte for byte (the destination is replaced as a whole);
// 1 on success, 0 when either file cannot be opened or the copy fails.
int TOOLS_copyFile(std::string_view source, std::string_view destination);
