#include "refdata/bands.h"

#include <vector>

#include "core/log.h"
#include "core/strfmt.h"
#include "refdata/filewatch.h"
#include "refdata/textnum.h"
#include "transport/buffers.h"

namespace {

struct Band {
  int32_t bit;
  const char* name;
  int64_t low, high;          // tenths of a kHz, inclusive
  int64_t low2, high2;        // a second range (2km only), else 0
  int64_t wavelengthMm;
};

constexpr Band kBands[] = {
    {BAND_2KM, "2km", 710, 750, 1350, 1380, 2000000},
    {BAND_160M, "160m", 18000, 20000, 0, 0, 160000},
    {BAND_80M, "80m", 35000, 40000, 0, 0, 80000},
    {BAND_40M, "40m", 70000, 73000, 0, 0, 40000},
    {BAND_30M, "30m", 100000, 101500, 0, 0, 30000},
    {BAND_20M, "20m", 140000, 143500, 0, 0, 20000},
    {BAND_17M, "17m", 180680, 181680, 0, 0, 17000},
    {BAND_15M, "15m", 210000, 214500, 0, 0, 15000},
    {BAND_12M, "12m", 248900, 249900, 0, 0, 12000},
    {BAND_10M, "10m", 280000, 297000, 0, 0, 10000},
    {BAND_6M, "6m", 400000, 600000, 0, 0, 6000},
    {BAND_4M, "4m", 700000, 705000, 0, 0, 4000},
    {BAND_2M, "2m", 1440000, 1480000, 0, 0, 2000},
    {BAND_135CM, "135cm", 2200000, 2250000, 0, 0, 1350},
    {BAND_70CM, "70cm", 4200000, 4500000, 0, 0, 700},
    {BAND_34CM, "34cm", 9020000, 9280000, 0, 0, 340},
    {BAND_23CM, "23cm", 12400000, 13000000, 0, 0, 230},
    {BAND_13CM, "13cm", 23000000, 24500000, 0, 0, 130},
    {BAND_9CM, "9cm", 33000000, 35000000, 0, 0, 90},
    {BAND_5CM, "5cm", 56500000, 58500000, 0, 0, 50},
    {BAND_3CM, "3cm", 100000000, 105000000, 0, 0, 30},
    {BAND_1CM, "1cm", 240000000, 245000000, 0, 0, 10},
    {BAND_6MM, "6mm", 470000000, 472000000, 0, 0, 6},
};

const char* const kModeNames[3] = {"SSB", "CW", "RTTY"};

// Group headings, shown before the first bit of each group.
struct Group {
  int32_t firstBit;
  const char* heading;
};
constexpr Group kGroups[] = {{BAND_2KM, "VLF  :"}, {BAND_160M, "HF   :"},  {BAND_6M, "VHF  :"},
                             {BAND_70CM, "UHF  :"}, {BAND_5CM, "SHF  :"}, {MODE_SSB, "MODE :"}};

const char* nameOfBit(int index) {
  return index < 23 ? kBands[index].name : kModeNames[index - 23];
}

// The mode table, a cache of "system\mode.dat".
struct ModeRange {
  double low;
  int64_t high;
  int32_t mode;
};

const char* const kModeFile = "system\\mode.dat";
FileWatch modeWatch(kModeFile);
std::vector<ModeRange> modeRanges;

void parseModeFile(const std::string& text, std::vector<ModeRange>& out) {
  out.clear();
  int32_t section = MODE_ALL;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    size_t p = pos;
    while (p < eol && TEXT_isBlank(text[p])) ++p;
    size_t q = p;
    while (q < eol && !TEXT_isBlank(text[q])) ++q;
    std::string word = text.substr(p, q - p);
    pos = eol + 1;
    for (char& c : word) c = TEXT_upper(c);
    if (word.empty() || word[0] == '#') continue;
    if (word == "[SSB]") {
      section = MODE_SSB;
    } else if (word == "[CW]") {
      section = MODE_CW;
    } else if (word == "[RTTY]") {
      section = MODE_RTTY;
    } else {
      // low "-" high: the low end a decimal fraction, the high end an integer.
      size_t dash = word.find('-', 1);
      if (dash == std::string::npos) continue;
      out.push_back(ModeRange{TEXT_toDouble(word, 0), TEXT_toInt(word, dash + 1), section});
    }
  }
}

}  // namespace

int32_t DX_getBand(int64_t frequency) {
  for (const Band& b : kBands) {
    if (frequency >= b.low && frequency <= b.high) return b.bit;
    if (b.high2 != 0 && frequency >= b.low2 && frequency <= b.high2) return b.bit;
  }
  return 0;
}

int32_t TOOLS_bandOf(std::string_view text) {
  if (text.empty()) return 0;
  size_t p = 0;
  while (p < text.size() && TEXT_isDigit(text[p])) ++p;
  if (p == text.size()) {
    if (p > 9) return 0;  // far above every band
    return DX_getBand(TEXT_toInt(text) * 10000);
  }
  // A wavelength: digits, an optional fraction, a unit.  Worked out in
  // integers so that "1.35m" is exactly 1350 mm.
  int64_t mantissa = 0;
  int digits = 0, fraction = 0;
  bool point = false;
  for (p = 0; p < text.size(); ++p) {
    char c = text[p];
    if (TEXT_isDigit(c)) {
      if (++digits > 15) return 0;
      mantissa = mantissa * 10 + (c - '0');
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return 0;
  std::string unit;
  for (; p < text.size(); ++p) unit += TEXT_lower(text[p]);
  int64_t factor = unit == "km" ? 1000000 : unit == "m" ? 1000 : unit == "cm" ? 10 : unit == "mm" ? 1 : 0;
  if (factor == 0) return 0;
  int64_t divisor = 1;
  for (int i = 0; i < fraction; ++i) divisor *= 10;
  if (mantissa > (int64_t(1) << 62) / factor) return 0;
  int64_t scaled = mantissa * factor;
  if (scaled % divisor != 0) return 0;
  int64_t mm = scaled / divisor;
  for (const Band& b : kBands)
    if (b.wavelengthMm == mm) return b.bit;
  return 0;
}

std::string TOOLS_bandName(int32_t bits) {
  for (int i = BAND_NAMES - 1; i >= 0; --i)
    if (bits & (int32_t(1) << i)) return nameOfBit(i);
  return "";
}

std::string TOOLS_showFilterText(int32_t passSet) {
  std::string out;
  for (int i = 0; i < BAND_NAMES; ++i) {
    int32_t bit = int32_t(1) << i;
    for (const Group& g : kGroups)
      if (g.firstBit == bit) out += STR_printf("\n%s ", g.heading);
    if (passSet & bit) out += STR_printf("%-5s ", nameOfBit(i));
  }
  out += "\n";
  return out;
}

void TOOLS_showFilter(int channel, int32_t passSet) {
  BUFFERS_addBuff(channel, TOOLS_showFilterText(passSet), BUFFERS_OUT);
}

int32_t TOOLS_getMode(double kHz) {
  if (!modeWatch.fresh()) {
    FileStamp before = modeWatch.stampNow();
    std::string text;
    bool ok = FILEWATCH_readFile(kModeFile, text);
    modeWatch.loaded(before, ok);
    if (!ok) {
      LOG_fileError("fopen in TOOLS_getMode");
      return MODE_ALL;
    }
    parseModeFile(text, modeRanges);
  }
  for (const ModeRange& r : modeRanges)
    if (r.low <= kHz && kHz <= static_cast<double>(r.high)) return r.mode;
  return MODE_ALL;
}
