// Link initialisation: greeting, exchange of node and user lists, the
// switch to the binary encoding, and the frames that end a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.h"

// Frame handlers: 0 or the log kind of the check that failed.
// PC18: link greeting (text only)
int PROTOCOL_rcvGreeting(int channel, int count, const PcFrame& frame);
// PC20: the neighbour's lists are complete, send ours (text only)
int PROTOCOL_rcvSendLists(int channel, int count, const PcFrame& frame);
// PC22, code 0: initialisation complete
int PROTOCOL_rcvInitDone(int channel, int count, const PcFrame& frame);
int PROTOCOL_binInitDone(int channel, const uint8_t* data, int length);
// PC39, code 5: node disconnected by its neighbour
int PROTOCOL_rcvNodeDisconnect(int channel, int count, const PcFrame& frame);
int PROTOCOL_binNodeDisconnect(int channel, const uint8_t* data, int length);
// code 60: initialisation request (binary only)
int PROTOCOL_binInitRequest(int channel, const uint8_t* data, int length);

// Sends the PC38 list of the nodes linked to this one (text links only):
// lines "PC38^call,call,...^~" of at most 240 counted characters.
void PROTOCOL_sendNodeList(int channel);

// Sends this node's initial configuration to the node link of `channel`, in
// the link's encoding, then on a binary link a code 0 record.  Normally
// through the work list below (nodes in descending hop order).  With the
// option -noinit it walks the rows directly: PC19 lines of 13 nodes (code 1
// records), then, unless the link is external or takes no PC16, PC16 lines
// of 17 users of a node (code 3 records) and the code 0 record; the rows
// walked are this node's and those of the other node links, 100 nodes each.
void PROTOCOL_sendInit(int channel);

// ---- The initial configuration ordered by hop count
//
// The work list holds, in the order the node table gives them, every node
// this node knows (its own row and the rows of the node links but the
// destination, 500 entries each) with the hop counts it is to be announced
// with: in PC19 the count LINK_hops gives for the node-frame hops recorded in
// hops.bin (100 when not recorded, and for this node itself), in PC16 the
// same for the user-frame hops.  An external destination gets this node
// only, with the link's external value (kept to 1..99) and no users.  The
// list is kept in memory; it stands for the work files tmp\pc19_<hop>.tmp
// ("call row position" lines) and tmp\pc16.tmp ("call row position hop",
// for nodes whose PC16 hop is not 0), with the same lines in the same order.
struct ConinitEntry {
  std::string call;
  int row = 0;
  int position = 0;
  int pc16 = 0;  // 0: the node's users are not announced
  int pc19 = 0;  // 0: the node is not announced
};
std::vector<ConinitEntry> CONINIT_makeFiles(int d);
// PC19 lines (code 1 records) for the hop counts 99 down to 1, each count's
// nodes in list order, 13 to a line, every line ending with that count.
void CONINIT_sendPc19(int d, const std::vector<ConinitEntry>& list);
// For each node of the list with a PC16 hop, its users in PC16 lines of 17
// (code 3 records) with that hop.
void CONINIT_sendPc16(int d, const std::vector<ConinitEntry>& list);
// The three in order.
void CONINIT_send(int d);

// The sysop re-initialises the link of `channel`: everything learned over
// it is withdrawn, then PC38 and a greeting without the binary offer (text
// link) or a code 60 record (binary link) ask the neighbour to start again.
void PROTOCOL_reinitLink(int channel);

// Drops the neighbour `node` (the first node of a link's row): everything
// learned over its link is withdrawn, PC39 (code 5) with `reason` goes to it
// and the link is closed once that has left.  0, LOG_UNKNOWN_NODE, or
// LOG_UNEXPECTED_ERROR for a node that is not a neighbour.
int PROTOCOL_disconnectNode(std::string_view node, std::string_view reason);

// Tests only: the words of the environment variable ORVEX_TEST_LINK set
// options of every node link when it is set up, until the link
// configuration files are read: "riveror", "external", "timeout=T1,T2"
// (ping after T1 seconds of silence, drop after T1 + T2), "fwdtimeout=T"
// (a mail transfer waits T seconds for an acknowledgement).
void PROTOCOL_testLinkOptions(int channel);

// A line beginning "<CLU" on a text link: the neighbour's answer to the
// offer of the binary encoding.
void PROTOCOL_rivErorAnswer(int channel, std::string_view line);
