// PC frames: a received spot line parsed and dispatched, a binary record
// checked and dispatched, and one frame relayed to 20 links (16 text, 4
// binary).
//
//   build/orvex_bench --benchmark_filter=Frames
#include <benchmark/benchmark.h>

#include <string>

#include "core/blocks.h"
#include "core/channel.h"
#include "protocol/binfields.h"
#include "protocol/link.h"
#include "protocol/protocol.h"
#include "transport/buffers.h"

namespace {

void setUp(int links) {
  CHAN_init();
  USERS_init();
  BUFFERS_init();
  for (int c = 1; c <= links; ++c) {
    auto i = static_cast<size_t>(c);
    CHAN_kind[i] = KIND_NODE;
    CHAN_call[i] = "Q0NDB";
    CHAN_binary[i] = c > links - 4 ? 1 : 0;
    LINK_reset(c);
    LINK_state[i] = LINK_READY;
  }
}

void BM_FramesTextInput(benchmark::State& state) {
  setUp(1);
  const std::string line = "PC11^14025.0^Q0DX^14-Dec-2026^0435Z^up 2 listening^Q0ABC-2^Q0NDB^H30^~";
  for (auto _ : state) {
    PROTOCOL_input(1, line);
    benchmark::DoNotOptimize(PROTOCOL_frame().count);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FramesTextInput);

void BM_FramesBinaryInput(benchmark::State& state) {
  setUp(4);
  CluRecord r;
  int at = CLU_header(r, 64);
  at = CLU_putStr(r, "Q0NDB", at);
  at = CLU_putStr(r, "Q0ABC-2", at);
  at = CLU_putLong(r, 140250, at);
  at = CLU_putStr(r, "Q0DX", at);
  at = CLU_putLong(r, 0x12345678u, at);
  CLU_putStr(r, "up 2 listening", at);
  CLU_seal(r.data(), static_cast<int>(r.size()) - 2);
  const std::string record(r.begin(), r.end());
  for (auto _ : state) PROTOCOL_input(1, record);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FramesBinaryInput);

void BM_FramesBroadcastTo20Links(benchmark::State& state) {
  setUp(20);
  CluRecord r;
  int at = CLU_header(r, 64);
  at = CLU_putStr(r, "Q0NDA", at);
  at = CLU_putStr(r, "Q0ABC-2", at);
  at = CLU_putLong(r, 140250, at);
  at = CLU_putStr(r, "Q0DX", at);
  at = CLU_putLong(r, 0x12345678u, at);
  CLU_putStr(r, "up 2 listening", at);
  const std::string text = "PC11^14025.0^Q0DX^14-Dec-2026^0435Z^up 2 listening^Q0ABC-2^Q0NDA^";
  std::string piece;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PROTOCOL_broadcast(0, "Q0NDA", 11, text, r, 100, 0, -1));
    state.PauseTiming();
    for (int c = 1; c <= 20; ++c) BUFFERS_flush(c, BUFFERS_OUT);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  BUFFERS_init();
}
BENCHMARK(BM_FramesBroadcastTo20Links);

}  // namespace
