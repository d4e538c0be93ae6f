// Binary frames of the RivEror mode of node links: a 2-byte big-endian
// length L (the lower 14 bits; the top two bits are not part of it), a
// checksum byte, and L - 1 bytes of payload: L + 2 bytes in all.  The
// checksum is the sum, modulo 256, of the payload bytes.  Every number in a
// frame is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int CLU_HEAD = 3;            // length field and checksum
inline constexpr int CLU_MAX_LENGTH = 0x3FFF; // largest L

// The 14-bit length L of a frame (at least its first two bytes).
int CLU_length(const uint8_t* frame);
int CLU_length(const char* frame);

// Checksum of a frame of length L: the sum of its L - 1 payload bytes
// (from offset 3), modulo 256.  0 for L below 2.
uint8_t CLU_checksum(const uint8_t* frame, int length);
uint8_t CLU_checksum(const char* frame, int length);

// Writes L into bytes 0 and 1 (top two bits clear) and the checksum into
// byte 2; the payload must already be in place.  L is cut to 14 bits.
void CLU_seal(uint8_t* frame, int length);
void CLU_seal(char* frame, int length);

// Big-endian writers: store the value at `position` and return the next
// position.
int CLU_put16(uint8_t* buffer, uint16_t value, int position);
int CLU_put32(uint8_t* buffer, uint32_t value, int position);

// Big-endian readers: read the value at `position` and return the position
// after the field.
int CLU_get16(const uint8_t* buffer, int position, uint16_t& out);
int CLU_get32(const uint8_t* buffer, int position, uint32_t& out);
