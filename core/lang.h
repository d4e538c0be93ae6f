// Numbered messages in the station's language, the prompt and the message
// of the day.
#pragma once

#include <string>
#include <string_view>

// Loads the language list and the catalogues (fatal errors end the node).
void LANG_init();
// Raw text of a message ("*** Error : Language undefined.\n" for a language
// that is not loaded).
std::string LANG_getText(int language, int number);
int LANG_exists(int language);
// Replaces the variables of `text` for the channel.
void LANG_expand(int channel, std::string& text);
// Queues message `number` for the channel, expanded.
void LANG_sendMsg(int channel, int number);
// The expanded text of message `number` for the channel.
std::string LANG_getMsg(int channel, int number);
// Queues the prompt of the channel.
void LANG_prompt(int channel);
// Sends the message of the day of a language; 0 when out of range or missing.
int LANG_motd(int channel, int language);
// Starts the capture of a new message of the day (number 1..10).
int LANG_editMotd(int channel, int number);

// Message variables %0..%9: the command interpreter sets 0 to the command
// word, 1..8 to its arguments and 9 to the rest of the line; other callers
// set 1 (and 9) themselves.  An unset variable expands to nothing.
void LANG_setVar(int index, std::string_view value);
void LANG_clearVar(int index);
void LANG_clearVars();
