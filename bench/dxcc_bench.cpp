// DXCC look-ups per second over realistic callsigns (spotters and spotted
// stations of a busy contest weekend, portable and special-event calls),
// from the in-memory index and from the plain search of the country file.
// Needs the country file of Debian's hamradio-files package.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "refdata/dxcc.h"
#include "refdata/filewatch.h"
#include "tests/support/workdir.h"

namespace {

const std::vector<std::string> kCalls = {
    "DL1ABC",   "G4XYZ",     "W1AW",      "JA1ABC",   "VK2XX",     "KH6/W1AW", "W1AW/KH6", "DL1ABC/P",
    "9A2AA",    "EA8/DL1ABC", "OH2BH",    "K1TTT",    "N2IC",      "VE3EJ",    "PY2XX",    "LU1DZ",
    "ZS6ABC",   "5B4AHJ",    "4X4DK",     "UA9CDC",   "RA3AUU",    "R1ANC",    "BY1AA",    "HL1XP",
    "VU2XO",    "A61XX",     "CN8ABC",    "EA5XX",    "F5IN",      "I2XYZ",    "IT9ABC",   "SV1ABC",
    "SV9/DL1ABC", "OZ1ABC",  "SM5ABC",    "LA1ABC",   "TF3ABC",    "OX3XR",    "JW5E",     "HB9ABC",
    "OE1ABC",   "OK1ABC",    "SP9ABC",    "YO3ABC",   "LZ1ABC",    "TA1ABC",   "4L1ABC",   "UN7ABC",
    "VP8LP",    "KL7ABC",    "KP4ABC",    "NP3ABC",   "WP4ABC",    "VP2MXX",   "ZF2AA",    "6Y5ABC",
    "XE1ABC",   "TI2ABC",    "HK3ABC",    "YV5ABC",   "CE3ABC",    "CX2ABC",   "ZL2ABC",   "VK9XX",
    "3D2AG/P",  "FO/DL1ABC", "KH2/JA1ABC", "T32AB",   "E51ABC",    "A35ABC",   "YB1ABC",   "DU1ABC",
    "9M2ABC",   "9V1ABC",    "HS0ZAA",    "XV9ABC",   "JT1ABC",    "EY8MM",    "EX8ABC",   "4J1ABC",
    "DL0XYZ/MM", "PA3ABC/M", "ON4ABC",    "LX1ABC",   "EI2ABC",    "GM3ABC",   "GW4ABC",   "GI4ABC",
    "MM0ABC",   "2E0ABC",    "EA6ABC",    "CT1ABC",   "CU2ABC",    "EA9ABC",   "IS0ABC",   "TK5ABC",
    "3A2ABC",   "HV0A",      "1A0KM",     "4U1ITU",   "KC4AAA",    "VP8/G3ABC", "ZD8ABC",  "W6/G4XYZ",
};

class CountryFile {
 public:
  CountryFile() : dir_(true) {
    FILEWATCH_setInterval(1000);
    DXCC_reset();
    std::string answer;
    ok_ = DXCC_search("DL", answer) > 0;
  }
  bool ok() const { return ok_; }

 private:
  TempWorkDir dir_;
  bool ok_ = false;
};

void BM_DxccFindIndexed(benchmark::State& state) {
  CountryFile file;
  if (!file.ok()) {
    state.SkipWithError("no country file (hamradio-files)");
    return;
  }
  std::string answer;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DXCC_find(kCalls[i], answer));
    if (++i == kCalls.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DxccFindIndexed);

void BM_DxccFindFileScan(benchmark::State& state) {
  CountryFile file;
  if (!file.ok()) {
    state.SkipWithError("no country file (hamradio-files)");
    return;
  }
  std::string answer;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DXCC_findFile(kCalls[i], answer));
    if (++i == kCalls.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DxccFindFileScan);

// Building the index once (the cost of noticing a changed file).
void BM_DxccIndexBuild(benchmark::State& state) {
  CountryFile file;
  if (!file.ok()) {
    state.SkipWithError("no country file (hamradio-files)");
    return;
  }
  std::string answer;
  for (auto _ : state) {
    DXCC_reset();
    benchmark::DoNotOptimize(DXCC_search("DL1ABC", answer));
  }
}
BENCHMARK(BM_DxccIndexBuild)->Unit(benchmark::kMillisecond);

}  // namespace
