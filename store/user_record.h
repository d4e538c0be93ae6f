// The user record: one per callsign in "system\bin\userscfg.bin" (208
// bytes on disk, little-endian) and one in memory per channel slot.
#pragma once

#include <cstdint>

#include "core/fixed.h"

inline constexpr int USER_RECORD_SIZE = 208;

// Option bits of UserRecord::flags.
inline constexpr int32_t USER_NOBEEP = 0x1;
inline constexpr int32_t USER_NOLOGIN = 0x2;
inline constexpr int32_t USER_REGION_NA = 0x4;
inline constexpr int32_t USER_REGION_SA = 0x8;
inline constexpr int32_t USER_REGION_EU = 0x10;
inline constexpr int32_t USER_REGION_AS = 0x20;
inline constexpr int32_t USER_REGION_OC = 0x40;
inline constexpr int32_t USER_REGION_AF = 0x80;
inline constexpr int32_t USER_REGIONS = 0xFC;
inline constexpr int32_t USER_NODX = 0x100;
inline constexpr int32_t USER_NOANN = 0x200;
inline constexpr int32_t USER_NOBEEP_DX = 0x400;
inline constexpr int32_t USER_NOBEEP_ANN = 0x800;
inline constexpr int32_t USER_NOBEEP_WX = 0x1000;
inline constexpr int32_t USER_NOBEEP_TALK = 0x2000;
inline constexpr int32_t USER_NOBEEP_LOGIN = 0x4000;
inline constexpr int32_t USER_NOBEEP_MAIL = 0x8000;
inline constexpr int32_t USER_NOBEEP_ALL = 0xFC01;

// In memory the fields are typed; the record file is written and read field
// by field at the fixed offsets (store/users).
struct UserRecord {
  FixedText<7> call;         // offset 0: base callsign, the look-up key
  FixedText<10> homeNode;    // 7
  FixedText<23> name;        // 17
  FixedText<81> qth;         // 40
  FixedText<7> locator;      // 121
  uint8_t pageLength = 0;    // 128
  uint8_t language = 0;      // 129
  int32_t flags = 0;         // 136
  int32_t connections = 0;   // 140
  int32_t lastListed = 0;    // 144
  uint32_t lastConnect = 0;  // 148, packed time
  int32_t filterMask = 0;    // 152
  uint32_t networkTime = 0;  // 156, packed time
  FixedText<48> networkNode; // 160
};
