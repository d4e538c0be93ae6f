// The main loop driven pass by pass with a hand-set clock.
#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/main.h"
#include "platform/clock.h"
#include "transport/buffers.h"
#include "tests/support/workdir.h"

namespace {

class LoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempWorkDir(true);
    CLOCK_setSource(&clock_);
    char arg0[] = "orvex";
    char arg1[] = "-p0";  // the console server on any free port
    char* argv[] = {arg0, arg1, nullptr};
    MAIN_init(2, argv);
  }
  static void TearDownTestSuite() {
    CLOCK_setSource(nullptr);
    delete dir_;
    dir_ = nullptr;
  }
  // Runs passes until the loop is idle at the current clock.
  static void settle() {
    for (int i = 0; i < 100 && MAIN_pass(); ++i) {
    }
  }

  static inline TempWorkDir* dir_ = nullptr;
  static inline ManualClock clock_{1797239100};  // 2026-12-14 09:05:00
};

TEST_F(LoopTest, PerSecondWorkRunsOnceASecondAndPerMinuteWorkOnceAMinute) {
  settle();
  MainCounters start = MAIN_counters();
  for (int i = 0; i < 125; ++i) {
    clock_.advance(1);
    settle();
    settle();  // idle passes within the same second do nothing more
  }
  MainCounters end = MAIN_counters();
  EXPECT_EQ(end.seconds - start.seconds, 125);
  EXPECT_EQ(end.minutes - start.minutes, 2);
}

TEST_F(LoopTest, PerMinuteWorkFollowsTheSecondsFieldEvenWhenTheClockJumps) {
  clock_.set(1797239100 + 3600 + 50);  // :50
  settle();
  MainCounters start = MAIN_counters();
  clock_.advance(17);  // :07 of a later minute: one new minute noticed
  settle();
  clock_.advance(-30);  // back to :37: the seconds field grew, no new minute
  settle();
  MainCounters end = MAIN_counters();
  EXPECT_EQ(end.seconds - start.seconds, 2);
  EXPECT_EQ(end.minutes - start.minutes, 1);
}

TEST_F(LoopTest, ConfigurationLinesAreConsoleInputAndLinesOfStationsWithoutKindAreDropped) {
  BUFFERS_addBuff(3, "hello\rworld\r", BUFFERS_IN);
  BUFFERS_addBuff(0, "set/nothing\r", BUFFERS_IN);
  settle();
  EXPECT_EQ(BUFFERS_pending(3, BUFFERS_IN), 0u);
  EXPECT_EQ(BUFFERS_pending(0, BUFFERS_IN), 0u);
}

}  // namespace
