// The FlexNet bridge library and the FlexNet link core against the stand-in
// FlexNet API: what each bridge export forwards and how it narrows the
// result, and the link's polling thread, event queue, streams and flow
// control.  Also built alone under ThreadSanitizer (ORVEX_TSAN).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"
#include "tests/support/flxsim/flxsim.h"
#include "transport/flexlink.h"

namespace {

#if defined(_WIN32)
// Windows: the bridge loads FLXAPI32.dll by that name; both lie beside the
// test program.
const char* const kBridge = "BRUNTEL.DLL";
const char* const kStandIn = "FLXAPI32.dll";
#else
const char* const kBridge = BRUNTEL_LIBRARY;
const char* const kStandIn = FLXSIM_LIBRARY;
#endif

FlxSim& sim() { return FLXSIM_shared(kStandIn); }

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// ---- The bridge's exports -----------------------------------------------------

// A value that needs all 64 bits of a pointer on a 64-bit system.
const intptr_t kWide = sizeof(void*) == 8 ? static_cast<intptr_t>(0x7ff012345678LL) : 0x12345678;

std::string num(intptr_t v) { return std::to_string(static_cast<long long>(v)); }

TEST(FlexBridge, EachExportForwardsToItsApiFunctionAndNarrowsAsDocumented) {
  FlxSim& s = sim();
  std::string error;
  void* bridge = DYNLIB_open(kBridge, &error);
  ASSERT_NE(bridge, nullptr) << error;
  using Fn0 = intptr_t (*)();
  using Fn1 = intptr_t (*)(intptr_t);
  using Fn2 = intptr_t (*)(intptr_t, intptr_t);
  struct Case {
    const char* exportName;
    int args;
    intptr_t a, b;
    intptr_t apiResult;
    std::string apiCall;
    intptr_t result;
  };
  const intptr_t q = 7;
  const std::vector<Case> cases = {
      {"BRUNTEL_axinit", 0, 0, 0, 0x1234, "ax_init()", 0x34},
      {"BRUNTEL_axinit", 0, 0, 0, 0x100, "ax_init()", 0},
      {"BRUNTEL_l2getsabm", 1, kWide, 0, kWide + 1, "l2_get_sabm(" + num(kWide) + ")", kWide + 1},
      {"BRUNTEL_l2state", 1, q, 0, 0x304, "l2_stat(0,7)", 4},
      {"BRUNTEL_l2unack", 1, q, 0, 0x5A0203, "l2_stat(1,7)", 0x5A0003},
      {"BRUNTEL_l2clri", 1, q, 0, kWide, "l2_bef(10,7)", kWide},
      {"BRUNTEL_l2iack", 1, q, 0, kWide, "l2_bef(10,7)", kWide},
      {"BRUNTEL_l2stopqso", 1, q, 0, 0x1FF, "l2_bef(4,7)", 0x1FF},
      {"BRUNTEL_l2sabmresp", 1, q, 0, 0x1FF, "l2_bef(2,7)", 0x1FF},
      {"BRUNTEL_l2sabmdm", 1, q, 0, 0x1FF, "l2_bef(3,7)", 0x1FF},
      {"BRUNTEL_l2pack", 1, q, 0, 0x1FF, "l2_bef(7,7)", 0x1FF},
      {"BRUNTEL_l2sendchar", 2, q, 0x41, 0x1FF, "l2_send_char(7,65)", 0x1FF},
      {"BRUNTEL_l2getf", 1, kWide, 0, kWide + 16, "l2_get_f(" + num(kWide) + ")", kWide + 16},
      {"BRUNTEL_l2ialloc", 2, q, 256, 0x200, "l2_ialloc(7,256)", 0x200},
      {"BRUNTEL_l2connect", 2, kWide, kWide + 8, 0x1234, "l2_connect(" + num(kWide) + "," + num(kWide + 8) + ")", 0x1234},
      {"BRUNTEL_l2geti", 1, kWide, 0, kWide + 3, "l2_get_i(" + num(kWide) + ")", kWide + 3},
      {"BRUNTEL_strcall", 2, kWide, kWide + 8, 5, "strcall(" + num(kWide) + "," + num(kWide + 8) + ")", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exportName);
    void* fn = DYNLIB_symbol(bridge, c.exportName);
    ASSERT_NE(fn, nullptr);
    s.force(1, c.apiResult);
    intptr_t got = 0;
    if (c.args == 0) got = reinterpret_cast<Fn0>(fn)();
    if (c.args == 1) got = reinterpret_cast<Fn1>(fn)(c.a);
    if (c.args == 2) got = reinterpret_cast<Fn2>(fn)(c.a, c.b);
    s.force(0, 0);
    EXPECT_EQ(s.text(s.lastCall), c.apiCall);
    EXPECT_EQ(got, c.result);
  }
  s.reset();
}

// ---- The link core --------------------------------------------------------------

class FlexLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim().reset();
    link_ = std::make_unique<FlexLink>();
    std::string error;
    ASSERT_TRUE(link_->load(kBridge, &error)) << error;
    ASSERT_TRUE(link_->stackPresent());
    link_->setCall("Q0NDA");
    ASSERT_TRUE(link_->start());
  }
  void TearDown() override {
    link_.reset();
    sim().reset();
  }
  // A station connects and is accepted on `stream`.
  void accept(const char* call, int port, int stream) {
    sim().stationConnect(call, port);
    FlexIncoming in;
    ASSERT_TRUE(link_->takeIncoming([stream] { return stream; }, &in));
    EXPECT_EQ(in.stream, stream);
    EXPECT_FALSE(in.again);
    EXPECT_EQ(in.call, call);
    EXPECT_EQ(in.radioPort, port);
    EXPECT_EQ(sim().stationState(call), FLXSIM_CONNECTED);
  }
  // Drains events until `done` holds.
  bool drainUntil(std::vector<FlexEvent>* events, const std::function<bool()>& done) {
    return waitUntil([&] {
      link_->drain([&](const FlexEvent& e) { events->push_back(e); });
      return done();
    });
  }
  std::unique_ptr<FlexLink> link_;
};

TEST_F(FlexLinkTest, StationIsAcceptedItsLinesArriveInOrderThenItsDisconnection) {
  accept("Q0ABC", 3, 2);
  FlexIncoming none;
  EXPECT_FALSE(link_->takeIncoming([] { return 1; }, &none)) << "one request, one answer";
  ASSERT_TRUE(sim().send("Q0ABC", "one\r"));
  ASSERT_TRUE(sim().send("Q0ABC", "two\r"));
  ASSERT_EQ(sim().stationDisconnect("Q0ABC"), 1);
  std::vector<FlexEvent> events;
  ASSERT_TRUE(drainUntil(&events, [&] { return !events.empty() && events.back().kind == FlexEvent::DISCONNECTED; }));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, FlexEvent::DATA);
  EXPECT_EQ(events[0].data, "one\r");
  EXPECT_EQ(events[1].data, "two\r");
  for (const FlexEvent& e : events) EXPECT_EQ(e.stream, 2);
  EXPECT_FALSE(link_->hasConnection(2));
  EXPECT_EQ(sim().openConnections(), 0) << "the closed connection is released";
}

TEST_F(FlexLinkTest, StationAskingAgainKeepsItsStream) {
  accept("Q0ABC", 3, 2);
  ASSERT_EQ(sim().stationAgain("Q0ABC"), 1);
  FlexIncoming in;
  ASSERT_TRUE(link_->takeIncoming([] { return 1; }, &in));
  EXPECT_EQ(in.stream, 2);
  EXPECT_TRUE(in.again);
  EXPECT_EQ(in.call, "Q0ABC");
  EXPECT_EQ(sim().stationState("Q0ABC"), FLXSIM_CONNECTED);
}

TEST_F(FlexLinkTest, RequestWithoutFreeStreamIsRefused) {
  sim().stationConnect("Q0ABC", 1);
  FlexIncoming in;
  ASSERT_TRUE(link_->takeIncoming([] { return 0; }, &in));
  EXPECT_EQ(in.stream, 0);
  EXPECT_EQ(in.call, "Q0ABC");
  EXPECT_EQ(sim().stationState("Q0ABC"), FLXSIM_REFUSED);
}

TEST_F(FlexLinkTest, SendingIsOneFrameWhenThereIsRoomAndOutstandingFollowsTheStack) {
  accept("Q0ABC", 1, 1);
  ASSERT_TRUE(link_->send(1, "hello\r", 6));
  EXPECT_EQ(sim().received("Q0ABC"), "hello\r");
  EXPECT_EQ(link_->outstanding(1), 0);
  sim().setFlow("Q0ABC", 3, 1);
  EXPECT_EQ(link_->outstanding(1), 3) << "the upper bits the stack leaves are not counted";
  sim().setFlow("Q0ABC", 3, 0);
  EXPECT_EQ(link_->outstanding(1), FlexLink::NO_ROOM);
  EXPECT_FALSE(link_->send(1, "lost\r", 5));
  EXPECT_EQ(sim().received("Q0ABC"), "hello\r");
  EXPECT_FALSE(link_->send(9, "x", 1)) << "a stream without connection";
}

TEST_F(FlexLinkTest, NodeDisconnectEndsTheConnectionWithoutAnEventForTheStream) {
  accept("Q0ABC", 1, 4);
  link_->disconnect(4);
  EXPECT_EQ(sim().stationState("Q0ABC"), FLXSIM_CLOSED);
  EXPECT_FALSE(link_->hasConnection(4));
  ASSERT_TRUE(waitUntil([] { return sim().openConnections() == 0; })) << "released once closed";
  std::vector<FlexEvent> events;
  link_->drain([&](const FlexEvent& e) { events.push_back(e); });
  EXPECT_TRUE(events.empty()) << "the stream may already serve another station";
}

TEST_F(FlexLinkTest, OutgoingConnectionsSucceedFailOrAreRefused) {
  ASSERT_TRUE(link_->connect(5, "Q0NDB VIA Q0DIG"));
  EXPECT_EQ(sim().text(sim().lastConnect), "Q0NDA|Q0NDB VIA Q0DIG");
  EXPECT_TRUE(link_->hasConnection(5));
  ASSERT_TRUE(link_->send(5, "hi\r", 3));
  EXPECT_EQ(sim().received("Q0NDB"), "hi\r");

  sim().setOutgoing(FLXSIM_FAIL);
  EXPECT_FALSE(link_->connect(6, "Q0NDC"));
  EXPECT_FALSE(link_->hasConnection(6));

  sim().setOutgoing(FLXSIM_DENY);
  ASSERT_TRUE(link_->connect(7, "Q0NDD"));
  std::vector<FlexEvent> events;
  ASSERT_TRUE(drainUntil(&events, [&] { return !events.empty(); }));
  EXPECT_EQ(events[0].stream, 7);
  EXPECT_EQ(events[0].kind, FlexEvent::DISCONNECTED);
}

TEST_F(FlexLinkTest, StartsOnceAndNeedsTheStack) {
  EXPECT_FALSE(link_->start()) << "a second start starts no second thread";
  sim().setPresent(0);
  FlexLink other;
  std::string error;
  ASSERT_TRUE(other.load(kBridge, &error)) << error;
  EXPECT_FALSE(other.stackPresent());
  FlexLink missing;
  EXPECT_FALSE(missing.load("no-such-bruntel-library", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(missing.start());
}

// Three stations send while the node thread drains, sends and asks for the
// outstanding count: every line arrives once, in order, on its stream.
TEST_F(FlexLinkTest, ManyLinesFromSeveralStationsWhileTheNodeWorks) {
  const std::vector<std::string> calls = {"Q0AAA", "Q0BBB", "Q0CCC"};
  for (size_t i = 0; i < calls.size(); ++i) accept(calls[i].c_str(), 1, static_cast<int>(i) + 1);
  constexpr int kLines = 200;
  std::thread stations([&] {
    for (int n = 0; n < kLines; ++n)
      for (const std::string& c : calls) sim().send(c, c + " " + std::to_string(n) + "\r");
  });
  std::vector<std::string> got(calls.size());
  size_t expected = 0;
  for (const std::string& c : calls)
    for (int n = 0; n < kLines; ++n) expected += c.size() + 2 + std::to_string(n).size();
  bool done = waitUntil([&] {
    link_->drain([&](const FlexEvent& e) {
      if (e.kind == FlexEvent::DATA) got[static_cast<size_t>(e.stream - 1)] += e.data;
    });
    for (int s = 1; s <= 3; ++s) {
      link_->send(s, "ok\r", 3);
      link_->outstanding(s);
    }
    size_t total = 0;
    for (const std::string& g : got) total += g.size();
    return total == expected;
  }, 10000);
  stations.join();
  ASSERT_TRUE(done);
  for (size_t i = 0; i < calls.size(); ++i) {
    std::string want;
    for (int n = 0; n < kLines; ++n) want += calls[i] + " " + std::to_string(n) + "\r";
    EXPECT_EQ(got[i], want) << calls[i];
  }
}

}  // namespace
