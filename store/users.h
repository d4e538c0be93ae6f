// User records: "system\bin\userscfg.bin", one 208-byte record per callsign,
// and the notices shown to local users.
//
// The file is the truth: records are never moved or removed, every change is
// written at once at the record's place, and new records are appended.  A
// record is found through an in-memory index from callsign to file offset,
// built from the file on first use and built again when the file changes on
// disk (size or modification time, looked at no more often than
// FILEWATCH_setInterval allows).  The node's own writes keep the index up to
// date without reading the file again.  A record read through the index is
// checked against its callsign, and a callsign the index does not know is
// confirmed against the file's stamp before a new record is made, so a stale
// index never loads the wrong record nor doubles one.  The plain scan of the
// file from its start (USERS_setIndexed(false)) stays as the reference.
//
// The record keeps at most 6 characters of a base callsign: a longer base
// callsign (7 to 9 characters) is stored and looked up by its first 6
// characters, so it always finds the record it made.  Text fields are cut to
// their size and nothing is ever written past a field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/user_record.h"

inline constexpr const char* USERS_FILE = "system\\bin\\userscfg.bin";

// Field numbers of USERS_getField/USERS_setField (the information types of
// the user-information frame).
inline constexpr int USER_FIELD_NAME = 1;
inline constexpr int USER_FIELD_QTH = 2;
inline constexpr int USER_FIELD_POSITION = 3;
inline constexpr int USER_FIELD_HOMENODE = 4;
inline constexpr int USER_FIELD_LOCATOR = 5;

// Selects the channel's slot (65 for channels 100 and above) and loads the
// record of `call` (SSID removed) into it, creating it when absent; zeroes the
// slot's channel block and returns the record's connection count.
int USERS_loadRecord(int channel, std::string_view call);
// Fills the current slot with a new record for `call` (key and name; the
// node's page length and language; last listed 1) and appends it; the file
// offset, -1 when it cannot be written (the slot keeps the new record in
// memory).  A file that ends in a cut record is first completed with zero
// bytes, so that the new record starts on a record boundary.
int64_t USERS_newRecord(std::string_view call);
// Writes the channel's slot back at its offset (after every change).  The
// record found there must carry the slot's callsign; when the file was
// rearranged under a logged-in user the record is looked up again, and when
// it is gone nothing is written.
void USERS_updateRecord(int channel);
// The logout write: one more connection, last connect = now.
void USERS_saveRecord(int channel);
int32_t USERS_getFlags(int channel);
// Stores the flags and writes the record back.
void USERS_setFlags(int channel, int32_t flags);
// 0 when the user takes no DX; else non-zero when the band bit and the mode
// bit both pass (a bit passes when it is outside filterMask; a filterMask of
// 0 passes everything).
int USERS_passesFilter(int channel, int32_t band, int32_t mode);
int USERS_passesFilter(const UserRecord& record, int32_t band, int32_t mode);
// The read-only look-ups compare the callsign as passed (no SSID removal),
// by its key (USERS_key); those that return data load the record into the
// scratch slot 66.  None of them creates a record.
int USERS_exists(std::string_view call);
int USERS_getRecord(std::string_view call, UserRecord& out);
int USERS_getHomeNode(std::string_view call, std::string& out);
// Field 1, 2, 4 or 5 copied to `out` (other numbers copy nothing); 0 when
// there is no record.
int USERS_getField(std::string_view call, std::string& out, int field);
// Loads (or creates) the record into slot 66, sets one field cut to its size
// (field 3: a position text "48 51 N 2 21 E" stored as its locator, nothing
// without six words) and writes it back, also when nothing changed.
void USERS_setField(std::string_view call, std::string_view value, int field);
// The user was seen logged in at `node` (network user tracking): nothing
// while tracking is off or for a callsign longer than 9 characters; else the
// record (created when absent, slot 66) gets the time now and the node.
void USERS_setNetwork(std::string_view call, std::string_view node);
// Login (message 67) and logout (68) notices to the other local users: %1 is
// the callsign; every user channel 1..65 with a callsign except the given one
// (65 for channels 100 and above) and without USER_NOLOGIN gets a bell
// (unless USER_NOBEEP_LOGIN) and the message.
void USERS_notifyLogin(int channel, std::string_view call, int message);
// Shows the arrival (arriving 1: "script\<call>.in") or departure (0:
// "script\<call>.out") notice of a node to the local users; the callsign is
// cut at its SSID and names a file only when it is made of letters and
// digits.
void USERS_showArrival(std::string_view call, int arriving);

// Node defaults for new records and the network tracking switch.
void USERS_setDefaultPage(int lines);
int USERS_defaultPage();
void USERS_setDefaultLanguage(int language);
int USERS_defaultLanguage();
void USERS_setNetworkTracking(bool on);
bool USERS_networkTracking();

// ---- Record codec: the 208 bytes of the file, field by field at their
// offsets, little-endian; text fields NUL-terminated and NUL-padded.
void USERS_encode(const UserRecord& record, uint8_t* out);
void USERS_decode(const uint8_t* in, UserRecord& record);
// The look-up key of a callsign as the record stores it: the text up to its
// first NUL, cut to 6 characters (no SSID removal).
std::string USERS_key(std::string_view call);

// File offset of the record held by a channel's slot; -1 when the slot holds
// no stored record (never loaded, or its creation failed): such a slot is
// never written to the file.
int64_t USERS_offsetOf(int channel);
// Empties a channel's slot when its station has gone: the slot then holds no
// stored record, so nothing is written from it until the next
// USERS_loadRecord (a BBS or hidden user on that stream, who has no record
// of its own, can no longer write into the last user's record).
void USERS_releaseSlot(int channel);

// Look-ups through the index (true, the default) or by the plain scan of
// the file (false: the reference, for tests and benchmarks).  Returns the
// previous mode.
bool USERS_setIndexed(bool on);
// Forgets the index: the next look-up reads the file again.
void USERS_resetIndex();
// Number of times the index was built from the file (tests, benchmarks).
int USERS_indexBuilds();
// Start-up state of the module: no slot holds a stored record, no index,
// page length 20, language 0, network tracking off (called by USERS_init).
void USERS_initStore();
