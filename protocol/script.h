// Connect scripts: outgoing links to other nodes.
//
// script\<TARGET>.FWD, one per neighbour:
//   line 1      the neighbour's callsign (it names the link once it is up)
//   ".x words"  the first step: the transport words of SWITCH_connect
//               ("inet <call> <host> [<port>]", "flx ...", AGW words)
//   ".text"     a later step: the text sent (escapes \" \\ \a \b \f \n \r
//               \t \v \xHH \ooo; an unescaped '"' ends it without a line
//               end)
// and after each step its option lines: "#seconds" the time allowed for the
// step (60), "+text" what completes it ("to"; "+" alone: any line), "?text"
// a failure text (two of them: "ailur" and "usy").  Texts are cut to 6
// characters.  When the last step is complete the channel becomes the node
// link of the neighbour; the line that completed it is the neighbour's
// first line for the protocol.
#pragma once

#include <string>
#include <string_view>

// Results of SCRIPT_start.
inline constexpr int SCRIPT_STARTED = 0;
inline constexpr int SCRIPT_NO_FILE = 1;     // no script file, or no first line
inline constexpr int SCRIPT_NO_STREAM = 2;   // every stream is in use
inline constexpr int SCRIPT_TWICE = 3;       // a script to the target is running
inline constexpr int SCRIPT_CONNECTED = 4;   // the neighbour is a node of the network already

// Clears every channel's script (start-up).
void SCRIPT_init();

// Starts the script of `target` (a callsign) for the requesting channel on
// the highest free stream (`stream`); one of the results above.  The first
// step (opening the transport) is taken at once, or, with `firstStep` false,
// by the caller's SCRIPT_do(stream, "") once it has answered the requester.
int SCRIPT_start(int requester, std::string_view target, int& stream, bool firstStep = true);

// A line (or a prompt without line end) received on a channel whose script
// is running.  1 when the script moved on, finished or failed; 0 when the
// text was not the awaited one.
int SCRIPT_do(int channel, std::string_view text);

// One second of the step timer of a script channel: when it runs out the
// requester is told "*** Link setup timeout ..." and the script ends.
void SCRIPT_tick(int channel);

// The text a later step sends (the step line after its "."), escapes
// replaced; `lineEnd` tells whether it ran to the end of the line (an
// unescaped '"' ends it early, and then no line end is sent).
std::string SCRIPT_stepText(std::string_view line, bool& lineEnd);

// The first line of the channel's script (the neighbour's callsign), "" when
// none runs there.
std::string SCRIPT_firstLine(int channel);
