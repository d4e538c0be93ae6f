// The mail store: the message directory "system\bin\dirmes.bin" (one
// 280-byte record per message, in the order of arrival), one text file per
// message ("mail\m0000123.msg"), the last message number
// ("system\bin\lastmail.bin"), the BID database ("system\bin\biddb.bin",
// 20-byte records) and the BID counter ("system\bin\lastbid.bin").
//
// The files are the truth.  The listings and the new-mail test are answered
// from an in-memory index of the directory (number, type, status, addressee,
// sender of every record, and the count of new messages per addressee),
// kept in step with the node's own writes and read again whenever the
// directory's size or modification time shows that somebody else changed
// it; its answers are those of a walk through the file
// (MAIL_setIndexed(false) walks the file, the reference).
//
// A message is stored text first, then its directory record, then the
// counter, each written through to the disk; MAIL_recover, run at start-up,
// repairs what an interrupted store left (a cut record, a counter behind
// the directory, a text without record, a BID not yet in the database).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/fixed.h"

inline constexpr const char* MAIL_DIR = "mail\\";
inline constexpr const char* MAIL_DIRMES = "system\\bin\\dirmes.bin";
inline constexpr const char* MAIL_LASTMAIL = "system\\bin\\lastmail.bin";
inline constexpr const char* MAIL_LASTBID = "system\\bin\\lastbid.bin";
inline constexpr const char* MAIL_BIDDB = "system\\bin\\biddb.bin";

inline constexpr int MAIL_RECORD_SIZE = 280;
inline constexpr int BID_RECORD_SIZE = 20;
inline constexpr size_t BID_MAX_TEXT = 12;

// One message of the directory, field by field (offsets in store.cpp).
struct MailRecord {
  char type = 0;     // 'P' private, 'B' bulletin
  char status = 0;   // 'N' new, 'R' read, 'F' forwarded, 'K' killed
  int32_t number = 0;
  FixedText<13> date;  // " 5-Mar-1999"
  uint8_t hour = 0;
  uint8_t minute = 0;
  FixedText<17> to;
  FixedText<17> at;
  FixedText<17> from;
  FixedText<62> subject;
  FixedText<17> origin;
  FixedText<14> bid;
  FixedText<17> source;
  uint8_t keep = 0;
  uint8_t receipt = 0;
};

void MAIL_encode(const MailRecord& record, uint8_t* out);
void MAIL_decode(const uint8_t* in, MailRecord& record);

// Text file of a message: "mail\m%07ld.msg".
std::string MAIL_textPath(int32_t number);

// ---- Counters.

// The number in lastmail.bin; 0 when the file is absent or shorter than 4
// bytes.
int32_t MAIL_lasNum();
// Writes the number to lastmail.bin, through to the disk.
void MAIL_setLastNum(int32_t number);

// ---- The directory.

// File offset of the record with that number in an open directory file
// (walked from the last record back), or -1.  The record is copied to `out`.
int64_t MAIL_findRecord(std::FILE* dirmes, int32_t number, MailRecord& out);
// Rewrites the status of a message: 1 done, 0 not found or not written.
int MAIL_setStatus(int32_t number, char status);
// Finds the record of a message, lets `change` (bool(MailRecord&)) alter it
// and, when it returns true, writes it back in place through to the disk:
// 1 written, 0 not found, refused or not written.  `openFailure` is logged
// when the directory cannot be opened.
template <typename Change>
int MAIL_changeRecord(int32_t number, const char* openFailure, Change change);
using ChangeFn = bool (*)(void* context, MailRecord& record);
int MAIL_changeRecordRaw(int32_t number, const char* openFailure, ChangeFn fn, void* context);
template <typename Change>
int MAIL_changeRecord(int32_t number, const char* openFailure, Change change) {
  return MAIL_changeRecordRaw(
      number, openFailure, [](void* ctx, MailRecord& r) { return (*static_cast<Change*>(ctx))(r); }, &change);
}
// 1 when a record with that number exists, whatever its status.
int MAIL_isMailExist(int32_t number);
// Number of new messages ('N') whose addressee is the callsign (cut to 9
// characters, SSID removed).  When there are some and the callsign is
// logged in on a local user channel, that channel's new-mail mark is set.
int32_t MAIL_isNew(std::string_view call);
// Appends a record (through to the disk): 1 done, 0 failed (logged).
int MAIL_appendRecord(const MailRecord& record);
// The record at position i (0 = the oldest) of an open directory file: 1,
// or 0 when there is none.
int MAIL_recordAt(std::FILE* dirmes, int64_t i, MailRecord& out);
// Number of the newest record (0 when the directory is empty).
int32_t MAIL_highestNumber();

// Duplicate and age test of an incoming message: 1 refuse, 0 accept.  The
// date is cut to 11 characters in place.
int MAIL_isDupe(std::string_view to, std::string_view from, std::string_view subject, std::string& date,
                std::string_view time);

// ---- The BID database.

// Appends a BID with the time now (an empty BID is not stored); the BID is
// cut to 12 characters in place.
void MAIL_saveBidToDB(std::string& bid);
// 1 when exactly this BID is stored.
int MAIL_bidExists(std::string_view bid);
// The number part of a new BID for a message (below 65535).
uint32_t MAIL_getBidNum(int32_t number);
std::string MAIL_bidSuffix();
void MAIL_setBidSuffix(std::string_view suffix);

// ---- The index.

// On by default; off answers the listings and MAIL_isNew by walking the
// file (the reference, for tests and benchmarks).  Returns the previous mode.
bool MAIL_setIndexed(bool on);
// Forgets the index (the next use reads the directory again).
void MAIL_resetIndex();
// Times the index was built from the file.
int MAIL_indexBuilds();

// What the index holds of a record, position by position.
struct MailEntry {
  int32_t number = 0;
  char type = 0;
  char status = 0;
  FixedText<17> to;
  FixedText<17> from;
};
// Calls visit(position, entry, full) for the records from the newest back
// until it returns false.  Indexed or by walking the file; `full` points to
// the whole record when the walk read it (plain mode), else it is null and
// MAIL_recordAt gives it.
template <typename Visit>
void MAIL_walkBack(Visit visit);
// (The walk itself, type-erased.)
using MailVisitFn = bool (*)(void* context, int64_t position, const MailEntry& entry, const MailRecord* full);
void MAIL_walkBackRaw(MailVisitFn fn, void* context);

template <typename Visit>
void MAIL_walkBack(Visit visit) {
  MAIL_walkBackRaw(
      [](void* ctx, int64_t position, const MailEntry& entry, const MailRecord* full) {
        return (*static_cast<Visit*>(ctx))(position, entry, full);
      },
      &visit);
}

// ---- Start-up repair.

// Repairs what a store interrupted by a crash left, logging each repair:
// a cut record at the end of the directory or of the BID database is
// removed, a counter behind the directory is advanced, text files of
// numbers above the last stored message are removed, and the BID of the
// newest message is added to the database when it is missing.  Returns the
// number of repairs.
int MAIL_recover();
