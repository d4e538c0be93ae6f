#include "core/lang.h"

// The catalogue is not loaded yet: messages are empty.
void LANG_init() {}
std::string LANG_getText(int, int) { return "*** Error : Language undefined.\n"; }
int LANG_exists(int) { return 0; }
void LANG_expand(int, std::string&) {}
void LANG_sendMsg(int, int) {}
std::string LANG_getMsg(int, int) { return {}; }
void LANG_prompt(int) {}
int LANG_motd(int, int) { return 0; }
int LANG_editMotd(int, int) { return 0; }
void LANG_setVar(int, std::string_view) {}
void LANG_clearVar(int) {}
void LANG_clearVars() {}
