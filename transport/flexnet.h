// FlexNet link driver: streams reached through the bridge library.
#pragma once

#include <cstddef>
#include <string_view>

// Loads the bridge and starts the driver; 1 on success.
int FLEXNET_init();
// Hands one queued event (data received, disconnection) to the node; 0
// when the queue is empty.  Called by the switch's wait until it gives 0.
int FLEXNET_poll();
void FLEXNET_send(int channel, const char* data, size_t length);
// Frames not yet acknowledged, 255 when no more data can be taken now.
int FLEXNET_outstanding(int channel);
void FLEXNET_disconnect(int channel);
void FLEXNET_connect(int channel, std::string_view path);
// Radio port of the stream's connection.
int FLEXNET_port(int channel);
void FLEXNET_setCall(std::string_view call);
// True once the driver has started (for listings).
bool FLEXNET_active();
