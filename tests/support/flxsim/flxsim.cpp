// The stand-in FlexNet API library (see flxsim.h).  The node calls the API
// from two threads under its own lock; the test thread calls the control
// functions at the same time, so one mutex guards everything here.
#include "tests/support/flxsim/flxsim.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#if defined(_WIN32)
#define FLXSIM_EXPORT extern "C" __declspec(dllexport)
#define FLXSIM_CALL __cdecl
#else
#define FLXSIM_EXPORT extern "C" __attribute__((visibility("default")))
#define FLXSIM_CALL
#endif

namespace {

// Layout of a connection's description (what l2_get_f points to): the
// remote callsign as text from offset 0, the radio port at offset 16.
constexpr size_t DESC_SIZE = 32;
constexpr size_t DESC_PORT = 16;

struct Conn {
  intptr_t handle = 0;
  std::string remote;
  int state = FLXSIM_NONE;
  bool reported = false;   // l2_get_sabm has given it out
  std::deque<std::string> toNode;
  std::string current;     // the frame handed out by l2_get_i, until released
  bool handedOut = false;
  std::string building;    // bytes given by l2_send_char, not packed yet
  std::string fromNode;
  int unacked = 0;
  bool room = true;
  unsigned char description[DESC_SIZE] = {};
  bool released = false;   // given back by the node: kept for the test's eyes
};

// The state is never destroyed: the node's polling thread may still call
// in while the process ends.
struct State {
  std::mutex mutex;
  std::map<intptr_t, std::unique_ptr<Conn>> conns;
  std::string lastCall;
  std::string lastConnect;
};
State& state = *new State;
std::mutex& mutex = state.mutex;
std::map<intptr_t, std::unique_ptr<Conn>>& conns = state.conns;
std::string& lastCall = state.lastCall;
std::string& lastConnect = state.lastConnect;
intptr_t nextHandle = 1;
bool present = true;
int outgoing = FLXSIM_ACCEPT;
bool forced = false;
intptr_t forcedValue = 0;

// Call with the mutex held: notes the call; true when the forced value is
// to be returned.
bool note(const char* name, intptr_t a, intptr_t b, int args) {
  char buf[128];
  if (args == 0) std::snprintf(buf, sizeof buf, "%s()", name);
  else if (args == 1) std::snprintf(buf, sizeof buf, "%s(%lld)", name, static_cast<long long>(a));
  else std::snprintf(buf, sizeof buf, "%s(%lld,%lld)", name, static_cast<long long>(a), static_cast<long long>(b));
  lastCall = buf;
  return forced;
}

Conn* find(intptr_t q) {
  auto it = conns.find(q);
  return it == conns.end() || it->second->released ? nullptr : it->second.get();
}

// The newest connection of a remote station.
Conn* byCall(const char* call) {
  Conn* found = nullptr;
  for (auto& [h, c] : conns)
    if (c->remote == call) found = c.get();
  return found;
}

Conn* open(const std::string& remote, int port, int state) {
  auto c = std::make_unique<Conn>();
  c->handle = nextHandle;
  nextHandle = nextHandle % 0xFFFF + 1;  // 16-bit handles, never 0
  c->remote = remote.substr(0, 10);
  c->state = state;
  std::memcpy(c->description, c->remote.data(), c->remote.size());
  c->description[DESC_PORT] = static_cast<unsigned char>(port);
  Conn* raw = c.get();
  conns[raw->handle] = std::move(c);  // a handle used again replaces its old entry
  return raw;
}

int copyOut(const std::string& s, char* out, int size) {
  if (out && size > 0) std::memcpy(out, s.data(), std::min(s.size(), static_cast<size_t>(size)));
  return static_cast<int>(s.size());
}

}  // namespace

// ---- The FlexNet API --------------------------------------------------------

FLXSIM_EXPORT intptr_t FLXSIM_CALL ax_init() {
  std::lock_guard<std::mutex> g(mutex);
  if (note("ax_init", 0, 0, 0)) return forcedValue;
  return present ? 0x101 : 0x100;  // only the low byte tells
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_get_sabm(intptr_t call) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_get_sabm", call, 0, 1)) return forcedValue;
  for (auto& [h, c] : conns)
    if (c->state == FLXSIM_REQUESTED && !c->reported && !c->released) {
      c->reported = true;
      return h;
    }
  return 0;
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_stat(intptr_t what, intptr_t q) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_stat", what, q, 2)) return forcedValue;
  Conn* c = find(q);
  if (what == 1) return 0x5A0000 | (c ? c->unacked : 0);  // upper bits are noise
  if (!c) return 0x100;
  switch (c->state) {
    case FLXSIM_CONNECTED: return 0x304;
    case FLXSIM_REQUESTED:
    case FLXSIM_SETUP: return 0x302;
    default: return 0x321;  // low 5 bits 1: not connected
  }
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_bef(intptr_t command, intptr_t q) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_bef", command, q, 2)) return forcedValue;
  Conn* c = find(q);
  if (!c) return 0;
  switch (command) {
    case 2: if (c->state == FLXSIM_REQUESTED) c->state = FLXSIM_CONNECTED; break;
    case 3:
      if (c->state == FLXSIM_REQUESTED) c->state = FLXSIM_REFUSED;
      c->released = true;  // nothing to give back
      break;
    case 4: c->state = FLXSIM_CLOSED; break;
    case 7:
      c->fromNode += c->building;
      c->building.clear();
      break;
    case 10:
      if (c->handedOut) {
        c->handedOut = false;
        c->current.clear();
      } else if (c->state == FLXSIM_CLOSED || c->state == FLXSIM_REFUSED) {
        c->released = true;
      }
      break;
    default: return 0;
  }
  return 1;
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_send_char(intptr_t q, intptr_t byte) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_send_char", q, byte, 2)) return forcedValue;
  Conn* c = find(q);
  if (!c || c->state != FLXSIM_CONNECTED) return 0;
  c->building += static_cast<char>(byte & 0xFF);
  return 1;
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_get_f(intptr_t q) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_get_f", q, 0, 1)) return forcedValue;
  Conn* c = find(q);
  return c ? reinterpret_cast<intptr_t>(c->description) : 0;
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_ialloc(intptr_t q, intptr_t n) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_ialloc", q, n, 2)) return forcedValue;
  Conn* c = find(q);
  return (c && c->state == FLXSIM_CONNECTED && c->room) ? 0x201 : 0x200;  // only the low byte tells
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_connect(intptr_t call, intptr_t path) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_connect", call, path, 2)) return forcedValue;
  std::string p = path ? reinterpret_cast<const char*>(path) : "";
  lastConnect = std::string(call ? reinterpret_cast<const char*>(call) : "") + "|" + p;
  if (outgoing == FLXSIM_FAIL) return 0;
  std::string remote = p.substr(0, p.find(' '));
  Conn* c = open(remote, 5, outgoing == FLXSIM_DENY ? FLXSIM_CLOSED : FLXSIM_CONNECTED);
  return c->handle;
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL l2_get_i(intptr_t q) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("l2_get_i", q, 0, 1)) return forcedValue;
  Conn* c = find(q);
  if (!c) return 0;
  if (!c->handedOut) {
    if (c->toNode.empty()) return 0;
    // A 16-bit signed length, one byte (the protocol identifier), the data.
    const std::string& data = c->toNode.front();
    c->current.assign(3, '\0');
    c->current[0] = static_cast<char>(data.size() & 0xFF);
    c->current[1] = static_cast<char>((data.size() >> 8) & 0xFF);
    c->current[2] = static_cast<char>(0xF0);
    c->current += data;
    c->toNode.pop_front();
    c->handedOut = true;
  }
  return reinterpret_cast<intptr_t>(c->current.data());
}

FLXSIM_EXPORT intptr_t FLXSIM_CALL strcall(intptr_t out, intptr_t description) {
  std::lock_guard<std::mutex> g(mutex);
  if (note("strcall", out, description, 2)) return forcedValue;
  if (!out || !description) return 0;
  const char* d = reinterpret_cast<const char*>(description);
  size_t n = strnlen(d, DESC_PORT);
  std::memcpy(reinterpret_cast<char*>(out), d, n);
  reinterpret_cast<char*>(out)[n] = '\0';
  return static_cast<intptr_t>(n);
}

// ---- Control ----------------------------------------------------------------

FLXSIM_EXPORT void flxsim_reset() {
  std::lock_guard<std::mutex> g(mutex);
  conns.clear();
  present = true;
  outgoing = FLXSIM_ACCEPT;
  forced = false;
  forcedValue = 0;
  lastCall.clear();
  lastConnect.clear();
}

FLXSIM_EXPORT void flxsim_force(int on, intptr_t value) {
  std::lock_guard<std::mutex> g(mutex);
  forced = on != 0;
  forcedValue = value;
}

FLXSIM_EXPORT int flxsim_lastCall(char* out, int size) {
  std::lock_guard<std::mutex> g(mutex);
  return copyOut(lastCall, out, size);
}

FLXSIM_EXPORT int flxsim_lastConnect(char* out, int size) {
  std::lock_guard<std::mutex> g(mutex);
  return copyOut(lastConnect, out, size);
}

FLXSIM_EXPORT void flxsim_setPresent(int on) {
  std::lock_guard<std::mutex> g(mutex);
  present = on != 0;
}

FLXSIM_EXPORT void flxsim_setOutgoing(int mode) {
  std::lock_guard<std::mutex> g(mutex);
  outgoing = mode;
}

FLXSIM_EXPORT intptr_t flxsim_stationConnect(const char* call, int port) {
  std::lock_guard<std::mutex> g(mutex);
  return open(call, port, FLXSIM_REQUESTED)->handle;
}

// The station asks again on the connection it has (a re-connection).
FLXSIM_EXPORT int flxsim_stationAgain(const char* call) {
  std::lock_guard<std::mutex> g(mutex);
  Conn* c = byCall(call);
  if (!c || c->released) return 0;
  c->state = FLXSIM_REQUESTED;
  c->reported = false;
  return 1;
}

FLXSIM_EXPORT int flxsim_stationState(const char* call) {
  std::lock_guard<std::mutex> g(mutex);
  Conn* c = byCall(call);
  return c ? c->state : FLXSIM_NONE;
}

FLXSIM_EXPORT int flxsim_stationSend(const char* call, const char* data, int length) {
  std::lock_guard<std::mutex> g(mutex);
  Conn* c = byCall(call);
  if (!c || c->state != FLXSIM_CONNECTED) return 0;
  c->toNode.emplace_back(data, static_cast<size_t>(length));
  return 1;
}

FLXSIM_EXPORT int flxsim_stationReceived(const char* call, char* out, int size) {
  std::lock_guard<std::mutex> g(mutex);
  Conn* c = byCall(call);
  return c ? copyOut(c->fromNode, out, size) : 0;
}

FLXSIM_EXPORT int flxsim_stationDisconnect(const char* call) {
  std::lock_guard<std::mutex> g(mutex);
  Conn* c = byCall(call);
  if (!c) return 0;
  c->state = FLXSIM_CLOSED;
  return 1;
}

FLXSIM_EXPORT void flxsim_setFlow(const char* call, int unacked, int room) {
  std::lock_guard<std::mutex> g(mutex);
  Conn* c = byCall(call);
  if (!c) return;
  c->unacked = unacked;
  c->room = room != 0;
}

FLXSIM_EXPORT int flxsim_openConnections() {
  std::lock_guard<std::mutex> g(mutex);
  int n = 0;
  for (auto& [h, c] : conns) n += c->released ? 0 : 1;
  return n;
}
