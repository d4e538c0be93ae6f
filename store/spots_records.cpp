#include "store/spots_records.h"

#include <cstring>

namespace {

void putText(uint8_t* out, int offset, int width, std::string_view text) {
  size_t n = text.size() < static_cast<size_t>(width - 1) ? text.size() : static_cast<size_t>(width - 1);
  std::memcpy(out + offset, text.data(), n);
}

template <size_t N>
void getText(const uint8_t* in, int offset, FixedText<N>& field) {
  field.assign(std::string_view(reinterpret_cast<const char*>(in + offset), N));
}

void putLe32(uint8_t* out, int offset, uint32_t v) {
  out[offset] = static_cast<uint8_t>(v);
  out[offset + 1] = static_cast<uint8_t>(v >> 8);
  out[offset + 2] = static_cast<uint8_t>(v >> 16);
  out[offset + 3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getLe32(const uint8_t* in, int offset) {
  return static_cast<uint32_t>(in[offset]) | (static_cast<uint32_t>(in[offset + 1]) << 8) |
         (static_cast<uint32_t>(in[offset + 2]) << 16) | (static_cast<uint32_t>(in[offset + 3]) << 24);
}

int32_t getI32(const uint8_t* in, int offset) { return static_cast<int32_t>(getLe32(in, offset)); }
void putI32(uint8_t* out, int offset, int32_t v) { putLe32(out, offset, static_cast<uint32_t>(v)); }

}  // namespace

void SPOTS_encode(const DxRecord& r, uint8_t* out) {
  std::memset(out, 0, DX_RECORD_SIZE);
  putText(out, 0, 10, r.node);
  putText(out, 10, 10, r.spotter);
  putText(out, 20, 15, r.dxCall);
  putText(out, 35, 31, r.comment);
  putText(out, 66, 12, r.date);
  putText(out, 78, 5, r.time);
  putI32(out, 84, r.frequency);
}

void SPOTS_decode(const uint8_t* in, DxRecord& r) {
  getText(in, 0, r.node);
  getText(in, 10, r.spotter);
  getText(in, 20, r.dxCall);
  getText(in, 35, r.comment);
  getText(in, 66, r.date);
  getText(in, 78, r.time);
  r.frequency = getI32(in, 84);
}

void SPOTS_encode(const AnnounceRecord& r, uint8_t* out) {
  std::memset(out, 0, ANNOUNCE_RECORD_SIZE);
  putText(out, 0, 10, r.node);
  putText(out, 10, 10, r.announcer);
  out[20] = r.flags;
  putText(out, 21, 256, r.text);
  putText(out, 277, 21, r.target);
  putLe32(out, 300, r.time);
}

void SPOTS_decode(const uint8_t* in, AnnounceRecord& r) {
  getText(in, 0, r.node);
  getText(in, 10, r.announcer);
  r.flags = in[20];
  getText(in, 21, r.text);
  getText(in, 277, r.target);
  r.time = getLe32(in, 300);
}

void SPOTS_encode(const WwvRecord& r, uint8_t* out) {
  std::memset(out, 0, WWV_RECORD_SIZE);
  putText(out, 0, 10, r.node);
  putText(out, 10, 7, r.spotter);
  putText(out, 17, 81, r.forecast);
  putText(out, 98, 12, r.date);
  putText(out, 110, 5, r.time);
  putI32(out, 116, r.sfi);
  putI32(out, 120, r.a);
  putI32(out, 124, r.k);
}

void SPOTS_decode(const uint8_t* in, WwvRecord& r) {
  getText(in, 0, r.node);
  getText(in, 10, r.spotter);
  getText(in, 17, r.forecast);
  getText(in, 98, r.date);
  getText(in, 110, r.time);
  r.sfi = getI32(in, 116);
  r.a = getI32(in, 120);
  r.k = getI32(in, 124);
}

void SPOTS_encode(const WcyRecord& r, uint8_t* out) {
  std::memset(out, 0, WCY_RECORD_SIZE);
  putText(out, 0, 10, r.node);
  putText(out, 10, 10, r.logger);
  putText(out, 101, 12, r.date);
  putText(out, 113, 5, r.time);
  putI32(out, 120, r.sfi);
  putI32(out, 124, r.a);
  putI32(out, 128, r.k);
  putI32(out, 132, r.expK);
  putI32(out, 136, r.r);
  putText(out, 140, 8, r.sa);
  putText(out, 148, 8, r.gmf);
  putText(out, 156, 8, r.au);
}

void SPOTS_decode(const uint8_t* in, WcyRecord& r) {
  getText(in, 0, r.node);
  getText(in, 10, r.logger);
  getText(in, 101, r.date);
  getText(in, 113, r.time);
  r.sfi = getI32(in, 120);
  r.a = getI32(in, 124);
  r.k = getI32(in, 128);
  r.expK = getI32(in, 132);
  r.r = getI32(in, 136);
  getText(in, 140, r.sa);
  getText(in, 148, r.gmf);
  getText(in, 156, r.au);
}
