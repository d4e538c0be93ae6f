// Stream buffers: queueing output and taking it in pieces, and taking
// input lines.
//
//   build/orvex_bench --benchmark_filter=Buffers
#include <benchmark/benchmark.h>

#include <string>

#include "core/blocks.h"
#include "core/channel.h"
#include "transport/buffers.h"

namespace {

void setUp() {
  CHAN_init();
  USERS_init();
  BUFFERS_init();
  CHAN_kind[5] = KIND_USER;
}

// 80-byte lines through an output buffer: queued, then taken in pieces.
void BM_BuffersOutputLines(benchmark::State& state) {
  setUp();
  const std::string line = std::string(79, 'x') + "\n";
  std::string piece;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) BUFFERS_addBuff(5, line, BUFFERS_OUT);
    while (BUFFERS_getOutput(5, piece, BUFFERS_OUT) > 0) benchmark::DoNotOptimize(piece.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * 80);
  BUFFERS_init();
}
BENCHMARK(BM_BuffersOutputLines);

// Command lines taken one by one from an input buffer.
void BM_BuffersInputLines(benchmark::State& state) {
  setUp();
  std::string block;
  for (int i = 0; i < 100; ++i) block += "dx 14025.0 Q0XYZ up 2 listening\r";
  std::string line;
  for (auto _ : state) {
    BUFFERS_addBuff(5, block, BUFFERS_IN);
    while (BUFFERS_getLine(5, line, BUFFERS_IN) > 0) benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
  BUFFERS_init();
}
BENCHMARK(BM_BuffersInputLines);

}  // namespace
