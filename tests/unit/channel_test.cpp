#include <gtest/gtest.h>

#include <vector>

#include "core/array.h"
#include "core/blocks.h"
#include "core/channel.h"

namespace {

TEST(Channels, StartValues) {
  CHAN_init();
  EXPECT_EQ(CHAN_kind[0], KIND_SYSOP | KIND_CONSOLE);
  EXPECT_EQ(CHAN_call[0], "NOCALL");
  EXPECT_EQ(CHAN_kind[CHAN_REMOTE_CONSOLE], KIND_USER | KIND_SYSOP | KIND_CONSOLE);
  EXPECT_EQ(CHAN_call[CHAN_REMOTE_CONSOLE], "NOCALL");
  for (int c : {1, 64, 65, 300, CHAN_DEFAULT_STREAMS, CHAN_STREAM_LIMIT}) {
    EXPECT_TRUE(CHAN_isStream(c)) << c;
    EXPECT_EQ(CHAN_kind[c], 0);
    EXPECT_TRUE(CHAN_call[c].empty());
  }
  // The consoles, the scratch slot and the capture channels lie above
  // every stream.
  for (int c : {0, CHAN_REMOTE_CONSOLE, CHAN_SCRATCH, CHAN_RCMD_BASE + 1}) EXPECT_FALSE(CHAN_isStream(c)) << c;
  for (int c : {CHAN_RCMD_BASE + 1, CHAN_RCMD_BASE + 65, CHAN_RCMD_BASE + CHAN_STREAM_LIMIT,
                CHAN_RCMD_BASE + CHAN_REMOTE_CONSOLE}) {
    EXPECT_TRUE(CHAN_isCapture(c)) << c;
    EXPECT_EQ(CHAN_kindOf(c), 0xE) << c;
  }
  EXPECT_EQ(CHAN_kindOf(CHAN_RCMD_BASE), 0);
  EXPECT_EQ(CHAN_kindOf(CHAN_KIND_COUNT), 0);
  EXPECT_EQ(CHAN_kindOf(-1), 0);
  EXPECT_EQ(CHAN_maxStreams(), CHAN_DEFAULT_STREAMS);
}

// The streams in use, as the loops over them see them: the classic 64 at
// first, up to the highest stream a transport has taken, and down to the
// highest stream in use when the loop finds the higher ones free.
TEST(Channels, LoopsReachTheHighestStreamInUse) {
  CHAN_init();
  EXPECT_EQ(CHAN_lastStream(), CHAN_SCAN_FLOOR);
  CHAN_streamTaken(300);
  CHAN_streamTaken(12);
  EXPECT_EQ(CHAN_lastStream(), 300);
  // Every station of a kind, in order, the remote console last.
  for (int c : {3, 70, 299, 300, 301}) CHAN_kind[c] = KIND_USER;
  CHAN_kind[150] = KIND_NODE;
  std::vector<int> seen;
  CHAN_forStations(KIND_USER, [&](int c) { seen.push_back(c); });
  EXPECT_EQ(seen, (std::vector<int>{3, 70, 299, 300, CHAN_REMOTE_CONSOLE})) << "301 is beyond the highest in use";
  seen.clear();
  CHAN_forStations(KIND_NODE, [&](int c) { seen.push_back(c); });
  EXPECT_EQ(seen, std::vector<int>{150});
  CHAN_setLastStream(12);  // the higher streams are free again
  EXPECT_EQ(CHAN_lastStream(), 12);
  seen.clear();
  CHAN_forStations(KIND_USER, [&](int c) { seen.push_back(c); });
  EXPECT_EQ(seen, (std::vector<int>{3, CHAN_REMOTE_CONSOLE}));
  CHAN_streamTaken(70);
  EXPECT_EQ(CHAN_lastStream(), 70);
  CHAN_setLastStream(0);  // no stream in use
  EXPECT_EQ(CHAN_lastStream(), 0);
  CHAN_setMaxStreams(0);
  EXPECT_EQ(CHAN_maxStreams(), 1);
  CHAN_setMaxStreams(CHAN_STREAM_LIMIT + 1);
  EXPECT_EQ(CHAN_maxStreams(), CHAN_STREAM_LIMIT);
  CHAN_setMaxStreams(CHAN_DEFAULT_STREAMS);
}

// The ready list: a channel marked twice is visited once, in the order of
// the first marks.
TEST(Channels, ReadyChannelsAreTakenOnceInOrder) {
  CHAN_init();
  for (int c : {7, 3, 7, CHAN_REMOTE_CONSOLE, 3, 0}) CHAN_markReady(c);
  CHAN_markReady(CHAN_SCRATCH);  // never served by the loop
  EXPECT_TRUE(CHAN_anyReady());
  std::vector<int> ready;
  CHAN_takeReady(ready);
  EXPECT_EQ(ready, (std::vector<int>{7, 3, CHAN_REMOTE_CONSOLE, 0}));
  EXPECT_FALSE(CHAN_anyReady());
  CHAN_markReady(7);  // marked again after its visit
  CHAN_takeReady(ready);
  EXPECT_EQ(ready, (std::vector<int>{7}));
}

// A per-channel table makes its slots as channels are used, keeps them in
// place, and leaves unused ones at the initial value.
TEST(Channels, TablesGrowWithTheChannelsInUse) {
  ChannelTable<int> t{-1};
  EXPECT_EQ(t.get(5000), -1);
  EXPECT_EQ(t.find(5000), nullptr);
  size_t empty = t.allocatedBytes();
  int& low = t[3];
  low = 42;
  t[9000] = 7;  // a high channel: its block only
  EXPECT_EQ(&low, &t[3]) << "a slot never moves";
  EXPECT_EQ(t[3], 42);
  EXPECT_EQ(t.get(9001), -1);
  EXPECT_NE(t.find(9001), nullptr);
  EXPECT_EQ(t.find(100), nullptr);
  EXPECT_LT(t.allocatedBytes() - empty, 3 * ChannelTable<int>::BLOCK * sizeof(int) + 2048);
  t.fill(0);
  EXPECT_EQ(t[3], 0);
  EXPECT_EQ(t.get(100), 0);
  int slots = 0;
  for (int& v : t) slots += v == 0 ? 1 : 0;
  EXPECT_EQ(slots, 2 * ChannelTable<int>::BLOCK);
  EXPECT_EQ(t[-1], 0) << "no channel: a slot of its own";
}

TEST(Channels, CallsignFieldNeverOverflows) {
  CHAN_call[5] = "Q0ABCDEFGHIJKLMNOP";
  EXPECT_EQ(CHAN_call[5].view(), "Q0ABCDEFG");
}

// Keep-alive: seconds of silence -> what the loop must do.
std::string keepAliveRun(int timeout, int pingEvery, int seconds, int heardAt = -1) {
  CHAN_init();
  CHAN_kind[7] = KIND_NODE;
  CHAN_setKeepAlive(7, timeout, pingEvery);
  std::string events;
  for (int s = 1; s <= seconds; ++s) {
    if (s == heardAt) CHAN_heard(7);
    int r = CHAN_keepAlive(7);
    events += r == 0 ? '.' : r == 1 ? 'P' : 'T';
  }
  return events;
}

TEST(Channels, KeepAlivePingsOnceThenTimesOut) {
  EXPECT_EQ(keepAliveRun(6, 3, 7), "..P..TT");
  // A ping interval above the time-out: dropped without a ping.
  EXPECT_EQ(keepAliveRun(3, 5, 3), "..T");
  // A line heard resets the silence.
  EXPECT_EQ(keepAliveRun(6, 3, 8, 4), "..P..P..");
  CHAN_noKeepAlive(7);
  EXPECT_EQ(CHAN_keepAlive(7), 0);
  CHAN_kind[7] = KIND_USER;
  CHAN_setKeepAlive(7, 2, 1);
  EXPECT_EQ(CHAN_keepAlive(7), 0);
}

TEST(RecordArray, GetAndPutCheckTheIndex) {
  auto a = ARRAY_new<int>(3);
  ASSERT_TRUE(a);
  EXPECT_EQ(*ARRAY_get(2, *a), 0);
  EXPECT_EQ(ARRAY_get(3, *a), nullptr);
  EXPECT_EQ(ARRAY_put(7, 1, *a), 1);
  EXPECT_EQ(*ARRAY_get(1, *a), 7);
  EXPECT_EQ(ARRAY_put(7, 3, *a), 0);
  ARRAY_free(a);
  EXPECT_FALSE(a);
}

TEST(Blocks, CaptureChannelsUseTheRemoteConsoleSlot) {
  ASSERT_EQ(USERS_init(), 1);
  USERS_recordOf(CHAN_REMOTE_CONSOLE).name = "remote";
  USERS_select(CHAN_RCMD_BASE + 50);
  EXPECT_EQ(USERS_currentSlot(), CHAN_REMOTE_CONSOLE);
  EXPECT_EQ(USERS_current().name, "remote");
  USERS_select(3);
  USERS_currentBlock().connectTime = 42;
  EXPECT_EQ(USERS_blockOf(3).connectTime, 42);
  EXPECT_EQ(USERS_blockOf(4).connectTime, 0);
}

}  // namespace
