// A stand-in FlexNet API library for the tests: the ten API functions the
// bridge calls, over an in-memory loop that plays the remote stations, and
// control functions through which a test makes a station connect, send
// lines, read what the node sent and disconnect, and makes outgoing
// connections succeed, fail or be refused.  Built as libflxsim.so and, for
// Windows, as FLXAPI32.dll (the name the bridge loads there).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dynlib.h"

// States of a station's connection, as the test sees them.
enum FlxSimState {
  FLXSIM_NONE = 0,       // no such connection
  FLXSIM_REQUESTED = 1,  // the station asked to connect; no answer yet
  FLXSIM_REFUSED = 2,    // the node refused the request
  FLXSIM_SETUP = 3,      // outgoing, not answered yet (never left there)
  FLXSIM_CONNECTED = 4,
  FLXSIM_CLOSED = 5,     // ended (by either side)
};

// What l2_connect does with the node's outgoing connections.
enum FlxSimOutgoing {
  FLXSIM_ACCEPT = 0,  // the remote station answers at once
  FLXSIM_FAIL = 1,    // l2_connect gives 0
  FLXSIM_DENY = 2,    // a handle, but the remote station refuses at once
};

// The control functions, found by name in the loaded stand-in.
struct FlxSim {
  using Reset = void (*)();
  using Force = void (*)(int, intptr_t);
  using Text = int (*)(char*, int);
  using SetInt = void (*)(int);
  using Connect = intptr_t (*)(const char*, int);
  using State = int (*)(const char*);
  using Send = int (*)(const char*, const char*, int);
  using Received = int (*)(const char*, char*, int);
  using Flow = void (*)(const char*, int, int);
  using Count = int (*)();

  Reset reset = nullptr;
  Force force = nullptr;      // every API call returns `value` (on != 0)
  Text lastCall = nullptr;    // "l2_bef(10,7)": the last API call
  SetInt setPresent = nullptr;
  SetInt setOutgoing = nullptr;
  Text lastConnect = nullptr; // "<listening call>|<path>"
  Connect stationConnect = nullptr;  // handle of the request
  State stationState = nullptr;
  Send stationSend = nullptr;
  Received stationReceived = nullptr;
  State stationDisconnect = nullptr;
  State stationAgain = nullptr;  // asks again on its connection
  Flow setFlow = nullptr;     // unacknowledged frames, room to send
  Count openConnections = nullptr;  // not yet released by the node

  // Loads the stand-in (the same library the bridge loads); false with the
  // reason in *error.
  bool load(const std::string& file, std::string* error) {
    void* lib = DYNLIB_open(file, error);
    if (!lib) return false;
    bool ok = DYNLIB_find(lib, "flxsim_reset", &reset) && DYNLIB_find(lib, "flxsim_force", &force) &&
              DYNLIB_find(lib, "flxsim_lastCall", &lastCall) && DYNLIB_find(lib, "flxsim_setPresent", &setPresent) &&
              DYNLIB_find(lib, "flxsim_setOutgoing", &setOutgoing) && DYNLIB_find(lib, "flxsim_lastConnect", &lastConnect) &&
              DYNLIB_find(lib, "flxsim_stationConnect", &stationConnect) &&
              DYNLIB_find(lib, "flxsim_stationState", &stationState) && DYNLIB_find(lib, "flxsim_stationSend", &stationSend) &&
              DYNLIB_find(lib, "flxsim_stationReceived", &stationReceived) &&
              DYNLIB_find(lib, "flxsim_stationDisconnect", &stationDisconnect) &&
              DYNLIB_find(lib, "flxsim_stationAgain", &stationAgain) && DYNLIB_find(lib, "flxsim_setFlow", &setFlow) &&
              DYNLIB_find(lib, "flxsim_openConnections", &openConnections);
    if (!ok && error) *error = file + " lacks a control function";
    return ok;
  }
  std::string text(Text fn) const {
    char buf[512];
    int n = fn(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
  }
  // Everything the node has sent to the station so far.
  std::string received(const std::string& call) const {
    int n = stationReceived(call.c_str(), nullptr, 0);
    std::string s(static_cast<size_t>(n), '\0');
    if (n > 0) stationReceived(call.c_str(), s.data(), n);
    return s;
  }
  bool send(const std::string& call, const std::string& data) const {
    return stationSend(call.c_str(), data.data(), static_cast<int>(data.size())) == 1;
  }
};

// The stand-in of the test process, loaded once from `file`; on Linux the
// bridge is told to load that file too (ORVEX_FLXAPI).  Ends the process
// when it cannot be loaded.
inline FlxSim& FLXSIM_shared(const char* file) {
  static FlxSim s;
  static bool loaded = [file] {
#if !defined(_WIN32)
    ::setenv("ORVEX_FLXAPI", file, 1);
#endif
    std::string error;
    if (s.load(file, &error)) return true;
    std::fprintf(stderr, "stand-in FlexNet API: %s\n", error.c_str());
    return false;
  }();
  if (!loaded) std::abort();
  return s;
}
