// Bands and modes: the band table (frequency or band name to band bit and
// back) and the mode table "system\mode.dat" (frequency to mode bit).  Band
// and mode bits share one 32-bit word: it is the pass-set of a user's DX
// filter and is tested when spots are shown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int32_t BAND_2KM = 0x1;
inline constexpr int32_t BAND_160M = 0x2;
inline constexpr int32_t BAND_80M = 0x4;
inline constexpr int32_t BAND_40M = 0x8;
inline constexpr int32_t BAND_30M = 0x10;
inline constexpr int32_t BAND_20M = 0x20;
inline constexpr int32_t BAND_17M = 0x40;
inline constexpr int32_t BAND_15M = 0x80;
inline constexpr int32_t BAND_12M = 0x100;
inline constexpr int32_t BAND_10M = 0x200;
inline constexpr int32_t BAND_6M = 0x400;
inline constexpr int32_t BAND_4M = 0x800;
inline constexpr int32_t BAND_2M = 0x1000;
inline constexpr int32_t BAND_135CM = 0x2000;
inline constexpr int32_t BAND_70CM = 0x4000;
inline constexpr int32_t BAND_34CM = 0x8000;
inline constexpr int32_t BAND_23CM = 0x10000;
inline constexpr int32_t BAND_13CM = 0x20000;
inline constexpr int32_t BAND_9CM = 0x40000;
inline constexpr int32_t BAND_5CM = 0x80000;
inline constexpr int32_t BAND_3CM = 0x100000;
inline constexpr int32_t BAND_1CM = 0x200000;
inline constexpr int32_t BAND_6MM = 0x400000;
inline constexpr int32_t BAND_ALL = 0x7FFFFF;

inline constexpr int32_t MODE_SSB = 0x800000;
inline constexpr int32_t MODE_CW = 0x1000000;
inline constexpr int32_t MODE_RTTY = 0x2000000;
inline constexpr int32_t MODE_ALL = 0x3800000;

// Number of named bits (23 bands and 3 modes).
inline constexpr int BAND_NAMES = 26;

// Band of a frequency in tenths of a kHz (as stored in spots); 0 outside
// every band.
int32_t DX_getBand(int64_t frequency);

// Band of a text: digits only are whole MHz ("14"); otherwise a number with
// the unit km, m, cm or mm that is exactly the wavelength of a band ("20m",
// "70cm", "1.35m"); anything else gives 0.  Units in any letter case.
int32_t TOOLS_bandOf(std::string_view text);

// Name of a bit ("2km" .. "6mm", "SSB", "CW", "RTTY"); for several bits the
// highest; "" when no named bit is set.
std::string TOOLS_bandName(int32_t bits);

// The text of a pass-set as SET/FILTER and SHOW/FILTER show it: the groups
// "VLF  :", "HF   :", "VHF  :", "UHF  :", "SHF  :" and "MODE :", each on a
// line of its own, followed by the names of the bits of the set.
std::string TOOLS_showFilterText(int32_t passSet);
// Queues that text on the channel's output.
void TOOLS_showFilter(int channel, int32_t passSet);

// Mode bit of a frequency in kHz: the section of the first range of
// "system\mode.dat" that contains it, MODE_ALL when none does or the file
// is missing (logged as "fopen in TOOLS_getMode").  The file is read again
// when it changes on disk.
int32_t TOOLS_getMode(double kHz);
