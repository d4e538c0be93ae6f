// Numbered messages in the station's language, the prompt and the message
// of the day.
#pragma once

#include <string>

// Loads the language list and the catalogues (fatal errors end the node).
void LANG_init();
// Queues message `number` for the channel, expanded.
void LANG_sendMsg(int channel, int number);
// The expanded text of message `number` for the channel.
std::string LANG_getMsg(int channel, int number);
// Queues the prompt of the channel.
void LANG_prompt(int channel);
