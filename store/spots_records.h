// The records of the four spot files: DX spots ("system\bin\dx.bin", 88
// bytes), announcements ("system\bin\announce.bin", 304), WWV reports
// ("system\bin\wwv.bin", 128) and WCY reports ("system\bin\wcy.bin", 164).
//
// The files have no header; records are appended in arrival order.  Numbers
// are little-endian 32-bit signed integers, texts are NUL-terminated and
// NUL-padded, and every byte that no field uses is 0.  In memory a record is
// a struct of typed fields; it is written and read field by field at fixed
// offsets.  Text fields are FixedText<width>: a text longer than the field
// is cut to width - 1 characters (the add operations cut further where the
// node's rules say so).
#pragma once

#include <array>
#include <cstdint>

#include "core/fixed.h"
#include "refdata/packtime.h"

inline constexpr int DX_RECORD_SIZE = 88;
inline constexpr int ANNOUNCE_RECORD_SIZE = 304;
inline constexpr int WWV_RECORD_SIZE = 128;
inline constexpr int WCY_RECORD_SIZE = 164;

inline constexpr const char* DX_FILE = "system\\bin\\dx.bin";
inline constexpr const char* ANNOUNCE_FILE = "system\\bin\\announce.bin";
inline constexpr const char* WWV_FILE = "system\\bin\\wwv.bin";
inline constexpr const char* WCY_FILE = "system\\bin\\wcy.bin";

struct DxRecord {
  FixedText<10> node;     // 0: node where the spot entered the network
  FixedText<10> spotter;  // 10: with its SSID
  FixedText<15> dxCall;   // 20
  FixedText<31> comment;  // 35
  FixedText<12> date;     // 66: " 5-Mar-1999"
  FixedText<5> time;      // 78: "hhmm"; byte 83 is 0
  int32_t frequency = 0;  // 84: tenths of a kHz
};

// Announcement flag byte (as carried in the network frame).
inline constexpr uint8_t ANN_ALL = 0x01;
inline constexpr uint8_t ANN_SYSOP = 0x02;
inline constexpr uint8_t ANN_CLUSTER = 0x04;
inline constexpr uint8_t ANN_WEATHER = 0x10;
inline constexpr uint8_t ANN_LOCAL = 0x80;

struct AnnounceRecord {
  FixedText<10> node;       // 0
  FixedText<10> announcer;  // 10: with its SSID
  uint8_t flags = 0;        // 20
  FixedText<256> text;      // 21
  FixedText<21> target;     // 277: "ALL", "LOCAL", "SYSOP", "CLUSTER"; bytes 298-299 are 0
  PackedTime time = 0;      // 300
};

struct WwvRecord {
  FixedText<10> node;      // 0
  FixedText<7> spotter;    // 10: without SSID
  FixedText<81> forecast;  // 17
  FixedText<12> date;      // 98
  FixedText<5> time;       // 110; byte 115 is 0
  int32_t sfi = 0;         // 116
  int32_t a = 0;           // 120
  int32_t k = 0;           // 124
};

struct WcyRecord {
  FixedText<10> node;    // 0
  FixedText<10> logger;  // 10: with its SSID; bytes 20-100 are 0
  FixedText<12> date;    // 101
  FixedText<5> time;     // 113; bytes 118-119 are 0
  int32_t sfi = 0;       // 120
  int32_t a = 0;         // 124
  int32_t k = 0;         // 128
  int32_t expK = 0;      // 132
  int32_t r = 0;         // 136
  FixedText<8> sa;       // 140: at most 3 characters
  FixedText<8> gmf;      // 148: at most 3 characters
  FixedText<8> au;       // 156: at most 6 characters
};

// Encoders fill all bytes of the record; decoders read exactly the record's
// bytes (a text without terminator inside its field is cut to width - 1).
void SPOTS_encode(const DxRecord& r, uint8_t* out);
void SPOTS_encode(const AnnounceRecord& r, uint8_t* out);
void SPOTS_encode(const WwvRecord& r, uint8_t* out);
void SPOTS_encode(const WcyRecord& r, uint8_t* out);
void SPOTS_decode(const uint8_t* in, DxRecord& r);
void SPOTS_decode(const uint8_t* in, AnnounceRecord& r);
void SPOTS_decode(const uint8_t* in, WwvRecord& r);
void SPOTS_decode(const uint8_t* in, WcyRecord& r);

template <typename R>
inline constexpr int SPOTS_recordSize = 0;
template <>
inline constexpr int SPOTS_recordSize<DxRecord> = DX_RECORD_SIZE;
template <>
inline constexpr int SPOTS_recordSize<AnnounceRecord> = ANNOUNCE_RECORD_SIZE;
template <>
inline constexpr int SPOTS_recordSize<WwvRecord> = WWV_RECORD_SIZE;
template <>
inline constexpr int SPOTS_recordSize<WcyRecord> = WCY_RECORD_SIZE;
