// A node link that stops reading: the node runs in this process (stepped
// from the test thread, with a manual clock), two neighbours log in over
// loopback, and one of them never reads again.  Once its output has waited
// longer than the buffer time-out the link is dropped as too bad: everything
// learned over it is withdrawn and the other neighbour gets PC21.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/blocks.h"
#include "core/channel.h"
#include "core/conn.h"
#include "core/main.h"
#include "core/nodes.h"
#include "platform/clock.h"
#include "protocol/link.h"
#include "tests/support/harness.h"
#include "tests/support/workdir.h"
#include "transport/buffers.h"
#include "transport/switch.h"

namespace {

class LinkDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempWorkDir>(true);
    dir_->write("system\\orvex.cfg", "");
    dir_->write("system\\passwd.dat", "Q0NDB nodepw\nQ0NDC nodepw\n");
    static bool started = false;  // the node is started once per process
    if (!started) {
      char arg0[] = "orvex";
      char arg1[] = "-p0";  // the console server on any free port
      char* argv[] = {arg0, arg1, nullptr};
      MAIN_init(2, argv);
      started = true;
    }
    ASSERT_EQ(SWITCH_init(), 1);
    CHAN_init();
    USERS_init();
    BUFFERS_init();
    NODES_init();
    NODES_setLocal("Q0NDA");
    SWITCH_setNodeCall("Q0NDA");
    CONN_clearLists();
    CONN_setList(LIST_NODE, "Q0NDB Q0NDC");
    ASSERT_EQ(SWITCH_port("inet:0"), 1);
    port_ = SWITCH_listenPort();
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    CLOCK_setSource(nullptr);
    for (int s = 1; s <= 64; ++s) {
      if (SWITCH_isConnected(s) || CHAN_kind[static_cast<size_t>(s)] != 0) {
        SWITCH_disconnect(s);
        CONN_disconnected(s);
        SWITCH_event(s);
      }
    }
    BUFFERS_timeout = 1200;
    CONN_clearLists();
    SWITCH_init();
    BUFFERS_init();
    CHAN_init();
    dir_.reset();
  }

  void step(const std::vector<TcpClient*>& clients) {
    if (!MAIN_pass()) SWITCH_wait(10);
    for (TcpClient* c : clients) c->poll(0);
  }
  bool until(const std::function<bool()>& done, const std::vector<TcpClient*>& clients, int timeoutMs = 10000) {
    long long deadline = TEST_nowMs() + timeoutMs;
    while (TEST_nowMs() < deadline) {
      step(clients);
      if (done()) return true;
    }
    return done();
  }
  bool waitFor(TcpClient& c, const std::string& text, std::vector<TcpClient*> readers) {
    return until([&] { return c.received().find(text) != std::string::npos; }, readers);
  }
  // A neighbour logs in and initialises its link; returns its stream.
  int linkNode(TcpClient& c, const std::string& call, std::vector<TcpClient*> readers) {
    if (!c.connect(port_) || !waitFor(c, "Callsign : ", readers)) return 0;
    c.sendLine(call);
    if (!waitFor(c, "Password : ", readers)) return 0;
    c.sendLine("nodepw");
    if (!waitFor(c, "PC18^", readers)) return 0;
    c.send("PC19^1^" + call + "^0^5454^H99^\r\nPC20^\r\n");
    if (!waitFor(c, "PC22^", readers)) return 0;
    for (int s = 1; s <= 64; ++s)
      if (CHAN_call[static_cast<size_t>(s)] == call) return s;
    return 0;
  }

  std::unique_ptr<TempWorkDir> dir_;
  int port_ = 0;
  ManualClock clock_{CLOCK_now()};
};

TEST_F(LinkDrop, ALinkThatStopsReadingIsDroppedAsTooBad) {
  CLOCK_setSource(&clock_);
  BUFFERS_timeout = 60;
  TcpClient b, c;
  int sb = linkNode(b, "Q0NDB", {&b});
  ASSERT_GT(sb, 0);
  int bufferSize = 4096;
  ::setsockopt(b.fd(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  int sc = linkNode(c, "Q0NDC", {&c});
  ASSERT_GT(sc, 0);
  ASSERT_EQ(LINK_state[static_cast<size_t>(sc)], LINK_READY);
  ASSERT_NE(NODES_find(sb, "Q0NDB"), -1);

  // Traffic for B piles up: B reads nothing more.
  std::string block(200, 'z');
  block += "\n";
  for (int i = 0; i < 50000; ++i) BUFFERS_addBuff(sb, block, BUFFERS_OUT);
  ASSERT_TRUE(until([&] { return SWITCH_outstanding(sb) == SWITCH_HOLD; }, {&c}, 20000));
  size_t mark = c.mark();
  clock_.advance(61);
  ASSERT_TRUE(until([&] { return CHAN_kind[static_cast<size_t>(sb)] == 0; }, {&c}, 10000));
  ASSERT_TRUE(waitFor(c, "PC21^Q0NDB^Link too bad^H99^", {&c})) << c.received().substr(mark);
  EXPECT_EQ(NODES_find(sb, "Q0NDB"), -1);
  EXPECT_FALSE(NODES_exists("Q0NDB"));
  // The connection is closed (B would still read what the socket held).
  EXPECT_EQ(SWITCH_isConnected(sb), 0);
  EXPECT_EQ(PORT_table[static_cast<size_t>(sb)].socket, NET_INVALID);
  // The withdrawal happened once: one PC21 for B.
  std::string after = c.received().substr(mark);
  EXPECT_EQ(after.find("PC21^Q0NDB^"), after.rfind("PC21^Q0NDB^")) << after;
}

}  // namespace
