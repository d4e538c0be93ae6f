#include <gtest/gtest.h>

#include "core/array.h"
#include "core/blocks.h"
#include "core/channel.h"

namespace {

TEST(Channels, StartValues) {
  CHAN_init();
  EXPECT_EQ(CHAN_kind[0], KIND_SYSOP | KIND_CONSOLE);
  EXPECT_EQ(CHAN_call[0], "NOCALL");
  EXPECT_EQ(CHAN_kind[65], KIND_USER | KIND_SYSOP | KIND_CONSOLE);
  EXPECT_EQ(CHAN_call[65], "NOCALL");
  for (int c = 1; c <= 64; ++c) {
    EXPECT_EQ(CHAN_kind[c], 0);
    EXPECT_TRUE(CHAN_call[c].empty());
  }
  for (int c = 101; c <= 165; ++c) EXPECT_EQ(CHAN_kindOf(c), 0xE);
  EXPECT_EQ(CHAN_kindOf(100), 0);
  EXPECT_EQ(CHAN_kindOf(166), 0);
  EXPECT_EQ(CHAN_kindOf(-1), 0);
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
  USERS_recordOf(65).name = "remote";
  USERS_select(150);
  EXPECT_EQ(USERS_currentSlot(), 65);
  EXPECT_EQ(USERS_current().name, "remote");
  USERS_select(3);
  USERS_currentBlock().connectTime = 42;
  EXPECT_EQ(USERS_blockOf(3).connectTime, 42);
  EXPECT_EQ(USERS_blockOf(4).connectTime, 0);
}

}  // namespace
