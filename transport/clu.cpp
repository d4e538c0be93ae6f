/*
 * Reads and writes the binary frames of node links. It takes the 14-bit length and the checksum of
 * the payload that follows the 3-byte head. Sealing writes both into a frame whose payload is
 * already in place. The big-endian put and get helpers each return the next position, so calls can
 * chain along a frame.
 */
#include "transport/clu.h"

namespace {

// Bytes are read as unsigned so that the shifts below cannot sign-extend values of 0x80 and up.
const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

}  // namespace

// The mask drops the top two bits, so bytes 0xC0 0x05 give a length of 5.
int CLU_length(const uint8_t* frame) { return ((frame[0] << 8) | frame[1]) & CLU_MAX_LENGTH; }
int CLU_length(const char* frame) { return CLU_length(bytes(frame)); }

uint8_t CLU_checksum(const uint8_t* frame, int length) {
  unsigned sum = 0;
  // The loop runs L - 1 times, so an L below 2 sums to 0. For payload bytes 0xF0 and 0x20 the sum
  // is 0x110, which gives 0x10.
  for (int i = 0; i < length - 1; ++i) sum += frame[CLU_HEAD + i];
  return static_cast<uint8_t>(sum & 0xFF);
}

uint8_t CLU_checksum(const char* frame, int length) { return CLU_checksum(bytes(frame), length); }

void CLU_seal(uint8_t* frame, int length) {
  // Cutting L first makes the length field and the checksum use the same L.
  length &= CLU_MAX_LENGTH;
  CLU_put16(frame, static_cast<uint16_t>(length), 0);
  frame[2] = CLU_checksum(frame, length);
}

void CLU_seal(char* frame, int length) { CLU_seal(reinterpret_cast<uint8_t*>(frame), length); }

int CLU_put16(uint8_t* buffer, uint16_t value, int position) {
  buffer[position] = static_cast<uint8_t>(value >> 8);
  buffer[position + 1] = static_cast<uint8_t>(value);
  return position + 2;
}

int CLU_put32(uint8_t* buffer, uint32_t value, int position) {
  buffer[position] = static_cast<uint8_t>(value >> 24);
  buffer[position + 1] = static_cast<uint8_t>(value >> 16);
  buffer[position + 2] = static_cast<uint8_t>(value >> 8);
  buffer[position + 3] = static_cast<uint8_t>(value);
  return position + 4;
}

int CLU_get16(const uint8_t* buffer, int position, uint16_t& out) {
  out = static_cast<uint16_t>((buffer[position] << 8) | buffer[position + 1]);
  return position + 2;
}

int CLU_get32(const uint8_t* buffer, int position, uint32_t& out) {
  out = (static_cast<uint32_t>(buffer[position]) << 24) | (static_cast<uint32_t>(buffer[position + 1]) << 16) |
        (static_cast<uint32_t>(buffer[position + 2]) << 8) | static_cast<uint32_t>(buffer[position + 3]);
  return position + 4;
}
