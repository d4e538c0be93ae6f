// Mail transfer frames between nodes.
#pragma once

// The forwarding timer of a link has run out.
void PROTOCOL_forwardTimeout(int channel);
