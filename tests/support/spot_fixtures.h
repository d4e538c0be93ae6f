// Records of the spot files for test fixtures: the bytes of a record as the
// node writes it, and a DX spot with the fields tests vary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/spots_records.h"

template <typename R>
std::string TEST_recordBytes(const R& r) {
  std::string out(static_cast<size_t>(SPOTS_recordSize<R>), '\0');
  SPOTS_encode(r, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// A spot of Q0NDA by Q0ABC at 14025.0 kHz unless said otherwise.
inline std::string TEST_dxRecord(std::string_view call, std::string_view date, std::string_view time = "1200",
                                 int32_t frequency = 140250, std::string_view comment = "test") {
  DxRecord r;
  r.node = "Q0NDA";
  r.spotter = "Q0ABC";
  r.dxCall = call;
  r.comment = comment;
  r.date = date;
  r.time = time;
  r.frequency = frequency;
  return TEST_recordBytes(r);
}
