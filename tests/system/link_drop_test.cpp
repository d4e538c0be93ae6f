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
#include "loop/conn.h"
#include "loop/main.h"
#include "core/nodes.h"
#include "platform/clock.h"
#include "protocol/link.h"
#include "tests/support/classic_peer.h"
#include "tests/support/harness.h"
#include "tests/support/inprocess.h"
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
    ASSERT_TRUE(TEST_resetInProcessNode("Q0NDA"));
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
    BUFFERS_outputCap = BUFFERS_DEFAULT_OUTPUT_CAP;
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

  // A user logs in and types `command` (with its reply); returns its stream.
  int loginUser(TcpClient& u, const std::string& call, const std::string& password, const std::string& command) {
    if (!u.connect(port_) || !waitFor(u, "Callsign : ", {&u})) return 0;
    u.sendLine(call);
    if (!waitFor(u, "Password : ", {&u})) return 0;
    u.sendLine(password);
    if (!waitFor(u, " >\r\n", {&u})) return 0;
    size_t mark = u.mark();
    u.sendLine(command);
    if (!until([&] { return u.received().find(" >\r\n", mark) != std::string::npos; }, {&u})) return 0;
    for (int s = 1; s <= 64; ++s)
      if (CHAN_call[static_cast<size_t>(s)] == call) return s;
    return 0;
  }
  // `count` PC11 lines of distinct spots whose comments read "<tag> <n>".
  static std::string spotFlood(int count, const std::string& tag) {
    std::string flood;
    for (int i = 0; i < count; ++i) {
      std::string dx = "Q0" + std::string(1, static_cast<char>('A' + i / 676 % 26)) +
                       static_cast<char>('A' + i / 26 % 26) + static_cast<char>('A' + i % 26);
      flood += ClassicPeer::frameLine(
          ClassicPeer::spotText(14000.0 + i % 300, dx, tag + " " + std::to_string(i), "Q0REM", "Q0NDC"), 5);
    }
    return flood;
  }

  std::unique_ptr<TempWorkDir> dir_;
  int port_ = 0;
  ManualClock clock_{CLOCK_now()};
};

TEST_F(LinkDrop, ALinkThatStopsReadingIsDroppedAsTooBad) {
  CLOCK_setSource(&clock_);
  BUFFERS_timeout = 60;
  BUFFERS_outputCap = 0;  // the time-out alone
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

// A link that lets more than the output cap pile up is dropped as too bad
// at once, without waiting for the buffer time-out.
TEST_F(LinkDrop, ALinkOverItsOutputCapIsDroppedAtOnce) {
  BUFFERS_outputCap = 65536;
  TcpClient b, c;
  int sb = linkNode(b, "Q0NDB", {&b});
  ASSERT_GT(sb, 0);
  int bufferSize = 4096;
  ::setsockopt(b.fd(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  ASSERT_GT(linkNode(c, "Q0NDC", {&c}), 0);
  size_t mark = c.mark();
  std::string block(200, 'z');
  block += "\n";
  for (int i = 0; i < 50000; ++i) BUFFERS_addBuff(sb, block, BUFFERS_OUT);
  // Nothing beyond twice the cap is kept (a station that reads may take a
  // burst beyond the cap between two visits).
  EXPECT_LE(BUFFERS_pending(sb, BUFFERS_OUT), 2 * 65536u);
  ASSERT_TRUE(waitFor(c, "PC21^Q0NDB^Link too bad^H99^", {&c})) << c.received().substr(mark);
  EXPECT_EQ(CHAN_kind[static_cast<size_t>(sb)], 0);
  EXPECT_FALSE(NODES_exists("Q0NDB"));
  EXPECT_NE(dir_->read("logs\\debug").find("more than 65536 bytes of output waiting: disconnected"),
            std::string::npos);
}

// Spots flood in from a link; one user stops reading and is disconnected
// once the output waiting for it passes the cap, while the other user
// receives every spot.
TEST_F(LinkDrop, AUserWhoStopsReadingIsDroppedAtTheCapWhileOthersReceive) {
  BUFFERS_outputCap = 16384;
  dir_->write("system\\passwd.dat", "Q0NDB nodepw\nQ0NDC nodepw\nQ0USA pua\nQ0USB pub\n");
  TcpClient c, ua, ub;
  ASSERT_GT(linkNode(c, "Q0NDC", {&c}), 0);
  int sa = loginUser(ua, "Q0USA", "pua", "set/nopage");
  ASSERT_GT(sa, 0);
  ASSERT_GT(loginUser(ub, "Q0USB", "pub", "set/nopage"), 0);
  // Small socket buffers at both ends, so that little hides in the kernel.
  int bufferSize = 4096;
  ::setsockopt(ua.fd(), SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
  ::setsockopt(static_cast<int>(PORT_table[static_cast<size_t>(sa)].socket), SOL_SOCKET, SO_SNDBUF, &bufferSize,
               sizeof bufferSize);

  constexpr int kSpots = 6000;
  std::string flood = spotFlood(kSpots, "flood");
  ASSERT_TRUE(c.send(flood));
  // Q0USB reads on and gets the last spot; Q0USA reads nothing and is gone.
  ASSERT_TRUE(until([&] { return ub.received().find("flood " + std::to_string(kSpots - 1)) != std::string::npos; },
                    {&c, &ub}, 60000));
  ASSERT_TRUE(until([&] { return CHAN_kind[static_cast<size_t>(sa)] == 0; }, {&c, &ub}, 10000));
  EXPECT_EQ(PORT_table[static_cast<size_t>(sa)].socket, NET_INVALID);
  EXPECT_NE(dir_->read("logs\\debug").find("more than 16384 bytes of output waiting: disconnected"),
            std::string::npos);
  size_t spots = 0;
  for (size_t at = ub.received().find("DX de Q0REM:"); at != std::string::npos;
       at = ub.received().find("DX de Q0REM:", at + 1))
    ++spots;
  EXPECT_EQ(spots, static_cast<size_t>(kSpots));
}

// Spots from a link in one piece while four users read: the one without
// paging gets every spot once, in order, each line with its bells and CR
// LF, and the reply to a command typed meanwhile whole; one whose filter
// drops a spot in the middle gets the others in order; one who takes CC11
// lines gets those; the one with a page length of 5 is held at the page
// prompt after a page and gets the rest, in order, when it answers.
TEST_F(LinkDrop, SpotsReachEveryReaderInOrderAndPagingStillHolds) {
  dir_->write("system\\passwd.dat",
              "Q0NDB nodepw\nQ0NDC nodepw\nQ0USA pua\nQ0USB pub\nQ0USC puc\nQ0USD pud\n");
  TcpClient c, ua, ub, uc, ud;
  ASSERT_GT(linkNode(c, "Q0NDC", {&c}), 0);
  ASSERT_GT(loginUser(ua, "Q0USA", "pua", "set/nopage"), 0);
  int sb = loginUser(ub, "Q0USB", "pub", "set/page 5");
  ASSERT_GT(sb, 0);
  ASSERT_GT(loginUser(uc, "Q0USC", "puc", "set/nopage"), 0);
  ASSERT_GT(loginUser(ud, "Q0USD", "pud", "set/nopage"), 0);
  for (auto [user, command] : {std::pair{&uc, "reject/spots 1 call Q0AAB"}, std::pair{&ud, "set/ve7cc"}}) {
    size_t mark = user->mark();
    user->sendLine(command);
    ASSERT_TRUE(until([&] { return user->received().find(" >\r\n", mark) != std::string::npos; }, {user}));
  }
  constexpr int kSpots = 40;
  size_t ma = ua.mark(), mb = ub.mark(), mc = uc.mark(), md = ud.mark();
  ASSERT_TRUE(c.send(spotFlood(kSpots, "burst")));
  ua.sendLine("sh/time");
  std::vector<TcpClient*> all = {&c, &ua, &ub, &uc, &ud};
  std::string last = "burst " + std::to_string(kSpots - 1);
  // The spots of the burst in `text`: each of 0..kSpots-1 but `skip` once,
  // in order (the comment ends in a blank in a "DX de" line, in "^" in a
  // CC11 line).
  auto inOrder = [&](const std::string& text, int skip = -1) {
    char after = text.find("CC11^") != std::string::npos ? '^' : ' ';
    size_t at = 0;
    for (int i = 0; i < kSpots; ++i) {
      std::string tag = "burst " + std::to_string(i) + after;
      size_t first = text.find(tag);
      if (i == skip) {
        if (first != std::string::npos) return ::testing::AssertionFailure() << "spot " << i << " shown";
        continue;
      }
      if (first == std::string::npos || first < at)
        return ::testing::AssertionFailure() << "spot " << i << " missing or out of order";
      if (text.find(tag, first + 1) != std::string::npos) return ::testing::AssertionFailure() << "spot " << i << " twice";
      at = first;
    }
    return ::testing::AssertionSuccess();
  };
  for (TcpClient* u : {&ua, &uc, &ud})
    ASSERT_TRUE(until([&] { return u->received().find(last, u == &ua ? ma : u == &uc ? mc : md) != std::string::npos; },
                      all));
  ASSERT_TRUE(until([&] { return ua.received().find(" >\r\n", ma) != std::string::npos; }, all));
  std::string a = ua.received().substr(ma);
  EXPECT_TRUE(inOrder(a)) << a;
  size_t lines = 0;
  for (size_t at = a.find("DX de Q0REM:"); at != std::string::npos; at = a.find("DX de Q0REM:", at + 1)) {
    size_t end = a.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(a.substr(end - 4, 5), "Z\a\a\r\n") << a.substr(at, end - at + 1);
    ++lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kSpots));
  EXPECT_EQ(a.find("\n\n"), std::string::npos);
  std::string cText = uc.received().substr(mc);
  EXPECT_TRUE(inOrder(cText, 1)) << cText;
  std::string dText = ud.received().substr(md);
  EXPECT_TRUE(inOrder(dText)) << dText;
  EXPECT_EQ(dText.find("DX de "), std::string::npos) << dText;
  // The paging user: held after its first page.
  ASSERT_TRUE(until([&] { return (CHAN_state[static_cast<size_t>(sb)] & STATE_PAGE_HELD) != 0; }, all));
  std::string b = ub.received().substr(mb);
  EXPECT_EQ(b.find(last + " "), std::string::npos) << "not held: " << b;
  // Each page prompt answered once, as a reader does, until the last spot.
  size_t answers = 0;
  ASSERT_TRUE(until(
      [&] {
        size_t prompts = 0;
        for (size_t at = ub.received().find("--- More:", mb); at != std::string::npos;
             at = ub.received().find("--- More:", at + 1))
          ++prompts;
        for (; answers < prompts; ++answers) ub.sendLine("");
        return ub.received().find(last + " ", mb) != std::string::npos;
      },
      all, 20000));
  EXPECT_GE(answers, static_cast<size_t>(kSpots / 6)) << "a page prompt for every page";
  EXPECT_TRUE(inOrder(ub.received().substr(mb))) << ub.received().substr(mb);
}

}  // namespace
