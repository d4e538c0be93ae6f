/*
 * Converts each of the four spot record structs to and from its fixed byte layout on disk. Every
 * encoder clears the whole record first, then writes each text at its offset with its field width
 * and each number as a little-endian 32-bit value, so bytes no field covers (such as byte 83 of a
 * DX record or bytes 20 to 100 of a WCY record) stay 0. Each decoder reads back from the same
 * offsets, so an encoder and its decoder must always be changed together.
 */
#include "store/spots_records.h"

#include <cstring>

#include "core/bytes.h"

namespace {

// Signed values pass through the unsigned little-endian helpers by cast, so a negative value is
// stored as its two's-complement bytes and read back unchanged.
int32_t getI32(const uint8_t* in, int offset) { return static_cast<int32_t>(REC_getLe32(in, offset)); }
void putI32(uint8_t* out, int offset, int32_t v) { REC_putLe32(out, offset, static_cast<uint32_t>(v)); }

}  // namespace

void SPOTS_encode(const DxRecord& r, uint8_t* out) {
  // Clearing first keeps every padding byte and the gap before the frequency (byte 83) at zero, as
  // the file format requires.
  std::memset(out, 0, DX_RECORD_SIZE);
  REC_putText(out, 0, 10, r.node);
  REC_putText(out, 10, 10, r.spotter);
  REC_putText(out, 20, 15, r.dxCall);
  REC_putText(out, 35, 31, r.comment);
  REC_putText(out, 66, 12, r.date);
  REC_putText(out, 78, 5, r.time);
  putI32(out, 84, r.frequency);
}

void SPOTS_decode(const uint8_t* in, DxRecord& r) {
  REC_getText(in, 0, r.node);
  REC_getText(in, 10, r.spotter);
  REC_getText(in, 20, r.dxCall);
  REC_getText(in, 35, r.comment);
  REC_getText(in, 66, r.date);
  REC_getText(in, 78, r.time);
  r.frequency = getI32(in, 84);
}

void SPOTS_encode(const AnnounceRecord& r, uint8_t* out) {
  std::memset(out, 0, ANNOUNCE_RECORD_SIZE);
  REC_putText(out, 0, 10, r.node);
  REC_putText(out, 10, 10, r.announcer);
  // The flags are a single byte at 20, not a 32-bit number.
  out[20] = r.flags;
  REC_putText(out, 21, 256, r.text);
  REC_putText(out, 277, 21, r.target);
  // The packed time is already unsigned, so it is written without the signed cast.
  REC_putLe32(out, 300, r.time);
}

void SPOTS_decode(const uint8_t* in, AnnounceRecord& r) {
  REC_getText(in, 0, r.node);
  REC_getText(in, 10, r.announcer);
  r.flags = in[20];
  REC_getText(in, 21, r.text);
  REC_getText(in, 277, r.target);
  r.time = REC_getLe32(in, 300);
}

void SPOTS_encode(const WwvRecord& r, uint8_t* out) {
  std::memset(out, 0, WWV_RECORD_SIZE);
  REC_putText(out, 0, 10, r.node);
  REC_putText(out, 10, 7, r.spotter);
  REC_putText(out, 17, 81, r.forecast);
  REC_putText(out, 98, 12, r.date);
  REC_putText(out, 110, 5, r.time);
  putI32(out, 116, r.sfi);
  putI32(out, 120, r.a);
  putI32(out, 124, r.k);
}

void SPOTS_decode(const uint8_t* in, WwvRecord& r) {
  REC_getText(in, 0, r.node);
  REC_getText(in, 10, r.spotter);
  REC_getText(in, 17, r.forecast);
  REC_getText(in, 98, r.date);
  REC_getText(in, 110, r.time);
  r.sfi = getI32(in, 116);
  r.a = getI32(in, 120);
  r.k = getI32(in, 124);
}

void SPOTS_encode(const WcyRecord& r, uint8_t* out) {
  std::memset(out, 0, WCY_RECORD_SIZE);
  REC_putText(out, 0, 10, r.node);
  REC_putText(out, 10, 10, r.logger);
  // The date starts at 101: bytes 20 to 100 keep the zeros of the memset.
  REC_putText(out, 101, 12, r.date);
  REC_putText(out, 113, 5, r.time);
  putI32(out, 120, r.sfi);
  putI32(out, 124, r.a);
  putI32(out, 128, r.k);
  putI32(out, 132, r.expK);
  putI32(out, 136, r.r);
  REC_putText(out, 140, 8, r.sa);
  REC_putText(out, 148, 8, r.gmf);
  REC_putText(out, 156, 8, r.au);
}

void SPOTS_decode(const uint8_t* in, WcyRecord& r) {
  REC_getText(in, 0, r.node);
  REC_getText(in, 10, r.logger);
  REC_getText(in, 101, r.date);
  REC_getText(in, 113, r.time);
  r.sfi = getI32(in, 120);
  r.a = getI32(in, 124);
  r.k = getI32(in, 128);
  r.expK = getI32(in, 132);
  r.r = getI32(in, 136);
  REC_getText(in, 140, r.sa);
  REC_getText(in, 148, r.gmf);
  REC_getText(in, 156, r.au);
}
