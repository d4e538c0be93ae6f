// What the node queued for a channel, taken out of its output buffer, and
// how often a text occurs in what a station or link received.
#pragma once

#include <string>

#include "transport/buffers.h"

inline std::string takeOutput(int channel) {
  std::string all, piece;
  while (BUFFERS_getOutput(channel, piece, BUFFERS_OUT) > 0) all += piece;
  return all;
}

inline size_t TEST_count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}
