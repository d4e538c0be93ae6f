#include "store/users.h"

#include "core/blocks.h"

// The user-record module fills these in.
int USERS_loadRecord(int, std::string_view) { return 0; }
int64_t USERS_newRecord(std::string_view) { return -1; }
void USERS_updateRecord(int) {}
void USERS_saveRecord(int) {}
int32_t USERS_getFlags(int channel) { return USERS_recordOf(channel).flags; }
void USERS_setFlags(int channel, int32_t flags) { USERS_recordOf(channel).flags = flags; }
int USERS_passesFilter(int, int32_t, int32_t) { return 1; }
int USERS_exists(std::string_view) { return 0; }
int USERS_getRecord(std::string_view, UserRecord&) { return 0; }
int USERS_getHomeNode(std::string_view, std::string&) { return 0; }
int USERS_getField(std::string_view, std::string&, int) { return 0; }
void USERS_setField(std::string_view, std::string_view, int) {}
void USERS_setNetwork(std::string_view, std::string_view) {}
void USERS_notifyLogin(int, std::string_view, int) {}
void USERS_showArrival(std::string_view, int) {}
void USERS_setDefaultPage(int) {}
int USERS_defaultPage() { return 20; }
void USERS_setDefaultLanguage(int) {}
int USERS_defaultLanguage() { return 0; }
void USERS_setNetworkTracking(bool) {}
bool USERS_networkTracking() { return false; }
