// What the node queued for a channel, taken out of its output buffer.
#pragma once

#include <string>

#include "transport/buffers.h"

inline std::string takeOutput(int channel) {
  std::string all, piece;
  while (BUFFERS_getOutput(channel, piece, BUFFERS_OUT) > 0) all += piece;
  return all;
}
