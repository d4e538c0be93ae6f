#include "core/lang.h"

// The catalogue is not loaded yet: messages are empty.
void LANG_init() {}
void LANG_sendMsg(int, int) {}
std::string LANG_getMsg(int, int) { return {}; }
void LANG_prompt(int) {}
