// User records: "system\bin\userscfg.bin", one 208-byte record per callsign,
// and the notices shown to local users.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/user_record.h"

// Field numbers of USERS_getField/USERS_setField (the information types of
// the user-information frame).
inline constexpr int USER_FIELD_NAME = 1;
inline constexpr int USER_FIELD_QTH = 2;
inline constexpr int USER_FIELD_POSITION = 3;
inline constexpr int USER_FIELD_HOMENODE = 4;
inline constexpr int USER_FIELD_LOCATOR = 5;

// Loads the record of `call` (SSID removed) into the channel's slot,
// creating it when absent; returns its connection count.
int USERS_loadRecord(int channel, std::string_view call);
// Fills the current slot with a new record for `call` and appends it; the
// file offset, -1 on failure.
int64_t USERS_newRecord(std::string_view call);
// Writes the channel's slot back at its offset (after every change).
void USERS_updateRecord(int channel);
// The logout write: one more connection, last connect = now.
void USERS_saveRecord(int channel);
int32_t USERS_getFlags(int channel);
void USERS_setFlags(int channel, int32_t flags);
// 0 when the user takes no DX; else non-zero when band and mode both pass.
int USERS_passesFilter(int channel, int32_t band, int32_t mode);
int USERS_exists(std::string_view call);
int USERS_getRecord(std::string_view call, UserRecord& out);
int USERS_getHomeNode(std::string_view call, std::string& out);
int USERS_getField(std::string_view call, std::string& out, int field);
void USERS_setField(std::string_view call, std::string_view value, int field);
// The user was seen logged in at `node` (network user tracking).
void USERS_setNetwork(std::string_view call, std::string_view node);
// Login (message 67) and logout (68) notices to the other local users.
void USERS_notifyLogin(int channel, std::string_view call, int message);
// Shows the arrival (arriving 1: "script\<call>.in") or departure (0:
// "script\<call>.out") notice of a node to the local users.
void USERS_showArrival(std::string_view call, int arriving);

// Node defaults for new records and the network tracking switch.
void USERS_setDefaultPage(int lines);
int USERS_defaultPage();
void USERS_setDefaultLanguage(int language);
int USERS_defaultLanguage();
void USERS_setNetworkTracking(bool on);
bool USERS_networkTracking();
