// The help texts of HELP and ?.
#pragma once

#include <string_view>

// Sends the section of `topic` (lower-cased, cut to 40 characters) from the
// help file of the channel's language: 1 when found; 0 with message 29
// (%1 = the topic in upper case) when the file has no such section, or with
// "*** Error : Language undefined." when there is no help file.
int HELP_send(int channel, std::string_view topic);
