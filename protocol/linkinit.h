// Link initialisation: the greeting exchange and the first lists a new node
// link receives.
#pragma once

// Sends the PC38 list of the nodes linked to this one (text links only).
void PROTOCOL_sendNodeList(int channel);
