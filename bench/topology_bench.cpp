// Link initialisation in-process: a node that knows 500 nodes (5 links of
// 100) and 3000 users (30 on each of 100 nodes) builds its initial
// configuration for a new link, and a node that knows nothing reads that
// configuration (node list, user lists, end marker) from a link, in text and
// in binary.  The end-to-end figure, two real nodes over loopback, comes
// from bench/tools/link_init.cpp.
//
//   build/orvex_bench --benchmark_filter=LinkInit
#include <benchmark/benchmark.h>

#include <string>

#include "core/blocks.h"
#include "core/channel.h"
#include "core/nodes.h"
#include "core/strfmt.h"
#include "protocol/init.h"
#include "protocol/link.h"
#include "protocol/protocol.h"
#include "tests/support/workdir.h"
#include "transport/buffers.h"

namespace {

constexpr int SENDER_ROWS = 5;
constexpr int DEST = 10;    // the new link on the sending node
constexpr int SOURCE = 11;  // the link the receiving node reads from

void link(int c, const char* call, bool binary, uint8_t state) {
  auto i = static_cast<size_t>(c);
  CHAN_kind[i] = KIND_NODE;
  CHAN_call[i] = call;
  CHAN_binary[i] = binary ? 1 : 0;
  LINK_reset(c);
  LINK_state[i] = state;
}

std::string drain(int c) {
  std::string all, piece;
  while (BUFFERS_getOutput(c, piece, BUFFERS_OUT) > 0) all += piece;
  return all;
}

// The sending node: this node and 499 others behind 5 links (the first
// with 99), 30 users on each of the first 100.
void bigNetwork() {
  NODES_init();
  NODES_setLocal("Q0NDA");
  int users = 0;
  for (int row = 1; row <= SENDER_ROWS; ++row) {
    link(row, STR_printf("Q%dN0", row).c_str(), false, LINK_READY);
    for (int n = 0; n < 100 && !(row == SENDER_ROWS && n == 99); ++n) {
      std::string node = STR_printf("Q%dN%d", row, n);
      NODES_add(row, node, 5432, 0x40);
      for (int u = 0; u < 30 && users < 3000 && row == 1; ++u, ++users)
        NODES_addUser(row, 0, node, STR_printf("Q%dU%d", u, n), 1);
    }
  }
  // The users not on row 1 (none with the figures above) would go here.
}

struct Fixture {
  TempWorkDir dir{false};
  Fixture() {
    CHAN_init();
    BUFFERS_init();
    USERS_init();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string configuration(bool binary) {
  bigNetwork();
  link(DEST, "Q0NDB", binary, LINK_SETUP);
  PROTOCOL_sendInit(DEST);
  return drain(DEST);
}

void BM_LinkInitSend(benchmark::State& state) {
  fixture();
  bool binary = state.range(0) != 0;
  bigNetwork();
  link(DEST, "Q0NDB", binary, LINK_SETUP);
  size_t bytes = 0;
  for (auto _ : state) {
    PROTOCOL_sendInit(DEST);
    bytes = drain(DEST).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(binary ? "binary" : "text");
}
BENCHMARK(BM_LinkInitSend)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Everything a new link reads from the big node: 500 nodes and 3000 users
// stored, shown on the console and offered to the node's other links.
void BM_LinkInitReceive(benchmark::State& state) {
  fixture();
  bool binary = state.range(0) != 0;
  std::string config = configuration(binary);
  if (!binary) config += "PC22^\n";
  for (char& c : config)
    if (!binary && c == '\n') c = '\r';
  std::string unit;
  for (auto _ : state) {
    state.PauseTiming();
    CHAN_init();
    BUFFERS_init();
    NODES_init();
    NODES_setLocal("Q0NDB");
    link(SOURCE, "Q0NDA", binary, LINK_SETUP);
    state.ResumeTiming();
    BUFFERS_addBuff_sized(SOURCE, config.data(), BUFFERS_IN, config.size());
    while (BUFFERS_getLine(SOURCE, unit, BUFFERS_IN) > 0) PROTOCOL_input(SOURCE, unit);
    drain(CHAN_CONSOLE);
    if (LINK_state[SOURCE] != LINK_READY) state.SkipWithError("the link did not complete");
  }
  state.SetLabel(binary ? "binary" : "text");
}
BENCHMARK(BM_LinkInitReceive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
