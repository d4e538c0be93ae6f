#include "loop/main.h"

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "commands/autoproc.h"
#include "store/purge.h"
#include "commands/dispatch.h"
#include "commands/editor.h"
#include "commands/extcmd.h"
#include "console/fbbsrv.h"
#include "core/blocks.h"
#include "core/channel.h"
#include "loop/conn.h"
#include "core/files.h"
#include "core/lang.h"
#include "core/log.h"
#include "core/strfmt.h"
#include "core/loglimit.h"
#include "feeds/feeds.h"
#include "protocol/link.h"
#include "core/nodes.h"
#include "mail/store.h"
#include "platform/clock.h"
#include "platform/service.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "protocol/config.h"
#include "protocol/mailfwd.h"
#include "protocol/pc9x.h"
#include "protocol/ping.h"
#include "protocol/protocol.h"
#include "protocol/script.h"
#include "protocol/topology.h"
#include "refdata/database.h"
#include "refdata/nodetime.h"
#include "store/spots.h"
#include "transport/agw.h"
#include "transport/buffers.h"
#include "transport/switch.h"
#include "web/web.h"

namespace {

constexpr int MAX_OUTSTANDING = 14;
constexpr int SHUTDOWN_GRACE_MS = 2000;
// What one visit of a channel takes at most, so that a runaway (a macro
// that queues itself) cannot hold the loop: lines taken, and bytes of
// output handed to the transport.  What is left waits for the next pass.
constexpr int VISIT_LINES = 1000;
constexpr size_t VISIT_OUTPUT = 262144;

int activity = 1;
int lastSecond = -1;
// Steady-clock milliseconds at which the seconds field was last seen to
// change (0: not yet): the wait sleeps until the next change is due.
int64_t secondSeenMs = 0;
std::vector<int> visiting;  // the channels of the pass being served
int consolePort = 3287;
MainCounters counters;

bool useStdio = false;
Lock stdinLock;
std::deque<std::string> stdinLines;

const char* shutdownName = nullptr;  // termination signal being handled
int64_t shutdownDeadline = 0;
bool readyTold = false;

// An option matches when the lower-cased argument begins with its text; its
// value is the number that follows.
bool option(const std::string& arg, const char* name, int* value) {
  std::string lower = arg;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string n(name);
  if (lower.compare(0, n.size(), n) != 0) return false;
  if (value) *value = std::atoi(arg.c_str() + n.size());
  return true;
}

void readOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    int v = 0;
    if (option(arg, "-p", &v)) {
      consolePort = v;
    } else if (option(arg, "-moff", nullptr)) {
      MAIN_setMonitor(false);
    } else if (option(arg, "-noinit", nullptr)) {
      MAIN_setNetworkInit(false);
    } else if (option(arg, "-setclock", nullptr)) {
      MAIN_allowSetClock(true);
    } else if (option(arg, "-fs", &v) || option(arg, "-ls", &v) || option(arg, "-appl", &v) ||
               option(arg, "-s", &v)) {
      // Read for compatibility; they change nothing.
    }
  }
}

// Lines typed on the standard input become console input.
void drainStdin() {
  if (!useStdio) return;
  std::deque<std::string> lines;
  {
    LockGuard guard(stdinLock);
    lines.swap(stdinLines);
  }
  for (auto& line : lines) {
    line += '\r';
    BUFFERS_addBuff(CHAN_CONSOLE, line, BUFFERS_IN);
    activity = 1;
  }
}

// A console: every line waiting on its input, then every piece of its
// output to the monitors (and, for the local console, the standard output).
void serveConsole(int ch) {
  int remote = ch == CHAN_REMOTE_CONSOLE ? 1 : 0;
  std::string text;
  for (int n = 0; n < VISIT_LINES && BUFFERS_getLine(ch, text, BUFFERS_IN) > 0; ++n) {
    bool secret = BUFFERS_secretInput(ch);  // a challenge answer is never echoed
    COMMANDS_do(ch, text);
    if (!secret && (text.empty() || static_cast<unsigned char>(text[0]) != 0x7F))
      FBBSRV_consoleEcho(0, COMMANDS_maskSecret(text) + "\n", remote);
    activity = 1;
  }
  while (BUFFERS_getOutput(ch, text, BUFFERS_OUT) > 0) {
    FBBSRV_consoleEcho(1, text, remote);
    if (ch == CHAN_CONSOLE && useStdio) STDOUT_write(text);
    activity = 1;
  }
  if (BUFFERS_pending(ch, BUFFERS_IN) > 0) CHAN_markReady(ch);  // lines beyond the visit's share
}

// The complete lines of a stream, in order, to whoever handles the stream's
// kind.  A line that answers the page prompt lets the output go on before
// the next line is taken, as a line typed ahead would find it.
void takeLines(int c) {
  // The spots of a node link's lines are written to the spot file together,
  // when its lines of this visit have been taken.
  struct Batch {
    bool on;
    explicit Batch(bool node) : on(node) {
      if (on) SPOTS_setBatching(true);
    }
    ~Batch() {
      if (on) SPOTS_setBatching(false);
    }
  } batch((CHAN_kind[c] & KIND_NODE) != 0);
  std::string line;
  for (int n = 0; n < VISIT_LINES; ++n) {
    int kind = CHAN_kind[c];
    // Lines that a station sent right behind its login wait until the
    // connection set-up has given the stream its kind.
    if (kind == 0) return;
    bool answersPrompt = (CHAN_state[c] & STATE_PAGE_HELD) != 0;
    if (BUFFERS_getLine(c, line, BUFFERS_IN) <= 0) return;
    if (kind & (KIND_USER | KIND_BBS | KIND_HIDDEN)) {
      COMMANDS_do(c, line);
    } else if (kind & KIND_SCRIPT) {
      SCRIPT_do(c, line);
    } else if (kind & KIND_NODE) {
      PROTOCOL_input(c, line);
      CHAN_heard(c);
    }
    activity = 1;
    if (answersPrompt) break;
  }
  CHAN_markReady(c);  // more lines may wait: the next pass takes them
}

// Output of a stream to its transport, while the transport takes it: big
// pieces gathered into one send for an internet stream, pieces of at most
// 255 bytes while fewer than 14 frames are outstanding for a radio stream.
// Returns the frames outstanding before the last piece.
int sendOutput(int c) {
  size_t max = SWITCH_pieceSize(c);
  size_t handed = 0;
  int outstanding = SWITCH_outstanding(c);
  int size = 0;
  while (outstanding < MAX_OUTSTANDING && (size = BUFFERS_sendOutput(c, max)) > 0) {
    if (!(CHAN_kind[c] & KIND_NODE)) CHAN_diddle[c] = LINK_diddle;
    activity = 1;
    handed += static_cast<size_t>(size);
    if (handed >= VISIT_OUTPUT) {
      CHAN_markReady(c);  // the rest in the next pass
      break;
    }
    outstanding = SWITCH_outstanding(c);
  }
  // Lines for many stations may have gone to the transport directly
  // (BUFFERS_addShared): the station has had output all the same.
  if (handed == 0 && !(CHAN_kind[c] & KIND_NODE) && SWITCH_waiting(c)) CHAN_diddle[c] = LINK_diddle;
  SWITCH_flush(c);
  return outstanding;
}

// One visit of a stream: its input lines, its output, then its transport's
// event (a station that has just logged in: the set-up, then the lines it
// typed behind its login; a station gone: the tear-down) and the
// disconnections its state asks for.
void visit(int c) {
  if (!CHAN_isStream(c)) return;
  takeLines(c);
  int outstanding = sendOutput(c);
  int event = SWITCH_pendingEvent(c);
  if (event == 1) {
    SWITCH_event(c);
    CONN_connected(c, SWITCH_getCall(c));
    activity = 1;
    takeLines(c);
    outstanding = sendOutput(c);
    event = SWITCH_pendingEvent(c);
  }
  if (event == 2) {
    SWITCH_event(c);
    CONN_disconnected(c);
    activity = 1;
  }
  int& state = CHAN_stateOf(c);
  if ((state & STATE_DISCONNECT) && outstanding == 0 && SWITCH_outstanding(c) == 0 &&
      BUFFERS_pending(c, BUFFERS_OUT) == 0) {
    SWITCH_disconnect(c);
    state = 0;
    activity = 1;
  }
  if (state & STATE_DEFERRED_DISCONNECT) {
    // Carried out on a later pass, once the output queued meanwhile has gone.
    state &= ~STATE_DEFERRED_DISCONNECT;
    state |= STATE_DISCONNECT;
    CHAN_markReady(c);
  }
}

bool anyStation() {
  for (int s = CHAN_FIRST_STREAM; s <= CHAN_lastStream(); ++s)
    if (SWITCH_isConnected(s)) return true;
  return false;
}

void perSecond(int second) {
  ++counters.seconds;
  SPOTS_closeFiles();  // a busy node lets go of the spot files once a second
  LOG_limitTick();
  if (second == 0 || second == 30) AGW_retry();
  if (second < lastSecond) {
    ++counters.minutes;
    AUTOPROC_do();
    PURG_autoTick();  // the daily purge of the spot files, when set
    FBBSRV_status(0, 3, -1);
  }
  CONN_timers();
  FEEDS_tick();
  WEB_second();
  PC9X_tick();
  int highest = 0;
  for (int s = CHAN_FIRST_STREAM; s <= CHAN_lastStream(); ++s) {
    auto si = static_cast<size_t>(s);
    const int* kindSlot = CHAN_kind.find(s);
    int kind = kindSlot ? *kindSlot : 0;
    if (kind != 0 || SWITCH_inUse(s)) highest = s;
    if (kind & KIND_SCRIPT) {
      SCRIPT_tick(s);
      continue;
    }
    if (kind == 0) continue;
    // Output held back (a page stop and its time-out, a radio link's
    // outstanding frames) is looked at again.
    if (BUFFERS_pending(s, BUFFERS_OUT) > 0 || BUFFERS_pageStopped(s)) CHAN_markReady(s);
    BUFFERS_trim(s);
    if (BUFFERS_overCap(s)) {
      BUFFERS_dropOverCap(s);
      continue;
    }
    SWITCH_poll(s);
    if (kind & KIND_NODE) {
      int keep = CHAN_keepAlive(s);
      if (keep == 1) {
        COMMANDS_do(CHAN_CONSOLE, "ping " + NODES_getCall(s, 0));
      } else if (keep == 2) {
        BUFFERS_printf(CHAN_CONSOLE, BUFFERS_OUT, "*** Link timeout with %s on stream %d.\n", CHAN_call[si].c_str(), s);
        SWITCH_disconnect(s);
        CONN_disconnected(s);
        continue;
      }
      if (CHAN_fwdWait[si] != 0 && --CHAN_fwdTimer[si] <= 0) {
        CHAN_fwdWait[si] = 0;
        PROTOCOL_forwardTimeout(s);
      }
    }
    kind = CHAN_kind[si];
    if (kind != 0 && CHAN_diddle[si] != -1 && kind != KIND_NO_DIDDLE) {
      if (--CHAN_diddle[si] <= 0) {
        if (kind & KIND_NODE) {
          PROTOCOL_sendDiddle(s);
          CHAN_diddle[si] = 900;
        } else {
          LANG_sendMsg(s, 41);
          CHAN_diddle[si] = LINK_diddle;
        }
      }
    }
  }
  CHAN_setLastStream(highest);
  lastSecond = second;
}

// Once the configuration file's lines (console input of the first passes)
// have run, the ports are open: a service manager waiting for the node is
// told that it serves.
void tellReadyOnce() {
  if (readyTold || BUFFERS_pending(CHAN_CONSOLE, BUFFERS_IN) > 0) return;
  readyTold = true;
  int port = SWITCH_listenPort();
  SERVICE_ready("Orvex " + SWITCH_nodeCall() +
                (port ? ", telnet port " + std::to_string(port) : std::string(", no telnet port")));
}

// A termination signal: let queued output leave for a moment, then
// disconnect every station and end in order.
void handleSignal() {
  if (!shutdownName) {
    shutdownName = SIGNAL_pending();
    if (!shutdownName) return;
    shutdownDeadline = CLOCK_steadyMs() + SHUTDOWN_GRACE_MS;
    LOG_print(LOG_STATUS, "%s received, closing down", shutdownName);
  }
  bool drained = true;
  for (int s = CHAN_FIRST_STREAM; s <= CHAN_lastStream(); ++s)
    if (SWITCH_isConnected(s) && (BUFFERS_pending(s, BUFFERS_OUT) > 0 || SWITCH_outstanding(s) > 0)) drained = false;
  if (!drained && CLOCK_steadyMs() < shutdownDeadline) return;
  for (int s = CHAN_FIRST_STREAM; s <= CHAN_lastStream(); ++s) {
    if (SWITCH_isConnected(s) || CHAN_kind[static_cast<size_t>(s)] != 0) {
      SWITCH_disconnect(s);
      CONN_disconnected(s);
    }
  }
  MAIN_exit(0, shutdownName);
}

}  // namespace

void MAIN_useStdio(bool on) { useStdio = on; }
int MAIN_consolePort() { return consolePort; }
MainCounters MAIN_counters() { return counters; }

namespace {

// The top's own steps of the orderly end.
void exitSteps() {
  // Console output still queued reaches the terminal first.
  if (useStdio) {
    std::string piece;
    while (BUFFERS_getOutput(CHAN_CONSOLE, piece, BUFFERS_OUT) > 0) STDOUT_write(piece);
  }
  WEB_stop();
  SPOTS_closeFiles();
  EXTCMD_cancelAll();  // no program of a station outlives the node
}

// The stream buffers' questions to the rooms above them.
int scriptText(int channel, std::string_view text) { return SCRIPT_do(channel, text); }
std::string shownLine(std::string_view line) { return COMMANDS_maskSecret(line); }
void monitor(int channel, std::string_view text, bool toStation) { FBBSRV_monitor(channel, text, toStation); }
bool linkAsUser(int channel) { return LINK_option(channel, LINK_ASUSER) != 0; }

}  // namespace

void MAIN_installHooks() {
  BufferHooks buffers;
  buffers.scriptText = scriptText;
  buffers.shownLine = shownLine;
  buffers.monitor = monitor;
  buffers.monitoring = FBBSRV_monitoring;
  buffers.dropLink = CONN_dropLink;
  BUFFERS_setHooks(buffers);
  SwitchHooks sw;
  sw.linkAsUser = linkAsUser;
  sw.dropLink = CONN_dropLink;
  SWITCH_setHooks(sw);
  LifeHooks life;
  life.disconnected = CONN_disconnected;
  life.welcome = CONN_welcome;
  life.scriptLinked = CONN_scriptLinked;
  MAIN_setLifeHooks(life);
  MAIN_setExitSteps(exitSteps);
}

void MAIN_init(int argc, char** argv) {
  MAIN_installHooks();
  LOG_print(LOG_STATUS, "Orvex started");
  readOptions(argc, argv);
  BUFFERS_init();
  if (!SWITCH_init()) MAIN_exit(10, "Can't init switch");
  // A console port that cannot be opened (another node has it) is logged
  // there; the node runs on without a remote console.
  if (!FBBSRV_init(consolePort))
    STDOUT_write(STR_printf("*** Remote console port %d cannot be opened: running without a remote console.\n",
                            consolePort));
  WEB_start();
  LANG_init();
  DATABASE_init();
  STDOUT_write("Starting Orvex...\n");
  if (!USERS_init()) {
    STDOUT_write("*** Error : MAIN : Not enough memory to allocate the users buffers.\n");
    LOG_print(LOG_INTERNAL_ERROR, "MAIN : Not enough memory to allocate the users buffers.");
    MAIN_exit(10, "Not enough memory");
  }
  SPOTS_checkFiles();
  CONN_clearLists();
  CHAN_init();
  SCRIPT_init();
  NODES_init();
  MAIL_recover();
  COMMANDS_init();
  PROTOCOL_pingInit();
  EDITOR_init();
  FEEDS_init();
  MAIN_setStartTime(CLOCK_now());
  CONFIG_load();
  if (useStdio) {
    STDIN_start([](std::string line) {
      LockGuard guard(stdinLock);
      stdinLines.push_back(std::move(line));
    });
  }
}

void MAIN_wait() {
  // Work is waiting: the sockets' news are taken without waiting.
  if (activity || CHAN_anyReady()) {
    SWITCH_wait(0);
    return;
  }
  for (;;) {
    // Until the seconds field is due to change (the per-second work), or
    // sooner when something happens.
    int64_t nowMs = CLOCK_steadyMs();
    int timeout = secondSeenMs == 0 ? 50 : static_cast<int>(secondSeenMs + 1000 - nowMs) + 1;
    if (timeout < 1) timeout = 1;
    if (timeout > 1000) timeout = 1000;
    if (SWITCH_needsPolling() || EXTCMD_running()) timeout = std::min(timeout, SWITCH_POLL_MS);
    int events = SWITCH_wait(timeout);
    int second = TIME_localSecond();
    if (second != lastSecond) {
      secondSeenMs = CLOCK_steadyMs();
      break;
    }
    if (events > 0 || CHAN_anyReady() || SIGNAL_pending()) break;
    if (EXTCMD_running() && EXTCMD_poll() > 0) break;  // a program's output is due
    if (useStdio) {
      LockGuard guard(stdinLock);
      if (!stdinLines.empty()) break;
    }
  }
}

int MAIN_pass() {
  activity = 0;
  drainStdin();
  if (EXTCMD_poll() > 0) activity = 1;
  CHAN_takeReady(visiting);
  for (int c : visiting) {
    if (c == CHAN_CONSOLE || c == CHAN_REMOTE_CONSOLE)
      serveConsole(c);
    else
      visit(c);
  }
  if (CHAN_state[CHAN_CONSOLE] & STATE_EXIT) {
    if (anyStation()) {
      // A station that logged in after the exit request leaves as well;
      // the node waits for the stations to leave.
      for (int c = CHAN_FIRST_STREAM; c <= CHAN_lastStream(); ++c) {
        const int* kind = CHAN_kind.find(c);
        if (kind && *kind != 0 && !(CHAN_state[c] & (STATE_DISCONNECT | STATE_DEFERRED_DISCONNECT))) {
          CHAN_state[c] |= STATE_DISCONNECT;
          CHAN_markReady(c);
        }
      }
      activity = 0;
    } else {
      MAIN_exit(MAIN_exitCode(), "EXIT");
    }
  }
  int second = TIME_localSecond();
  if (second != lastSecond) perSecond(second);
  // The spot files' append handles stay open while stations keep the node
  // busy (a flood of spots would otherwise open and close dx.bin for each
  // spot); they are closed once a pass finds nothing to do, and once a second.
  if (!activity && !CHAN_anyReady()) SPOTS_closeFiles();
  tellReadyOnce();
  if (SIGNAL_pending()) handleSignal();
  return activity;
}

void MAIN_loop() {
  for (;;) {
    MAIN_wait();
    MAIN_pass();
  }
}

void MAIN_start(int argc, char** argv) {
  MAIN_init(argc, argv);
  MAIN_loop();
}
