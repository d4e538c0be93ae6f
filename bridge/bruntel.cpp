#include "bridge/bruntel.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dynlib.h"

namespace {

using Fn0 = bruntel_int(BRUNTEL_CALL*)();
using Fn1 = bruntel_int(BRUNTEL_CALL*)(bruntel_int);
using Fn2 = bruntel_int(BRUNTEL_CALL*)(bruntel_int, bruntel_int);

// The FlexNet API's functions, looked up once, at the first call, and kept
// for the life of the process (the library is never unloaded).
struct Api {
  bool ok = false;
  Fn0 ax_init = nullptr;
  Fn1 l2_get_sabm = nullptr;
  Fn2 l2_stat = nullptr;
  Fn2 l2_bef = nullptr;
  Fn2 l2_send_char = nullptr;
  Fn1 l2_get_f = nullptr;
  Fn2 l2_ialloc = nullptr;
  Fn2 l2_connect = nullptr;
  Fn1 l2_get_i = nullptr;
  Fn2 strcall = nullptr;
};


Api loadApi() {
  Api a;
  const char* named = std::getenv(BRUNTEL_API_VARIABLE);
  std::string file = named && *named ? std::string(named) : DYNLIB_fileName(BRUNTEL_API_LIBRARY);
  std::string error;
  void* lib = DYNLIB_open(file, &error);
  if (!lib) {
    std::fprintf(stderr, "BRUNTEL: can't load the FlexNet API library %s : %s\n", file.c_str(), error.c_str());
    return a;
  }
  a.ok = DYNLIB_find(lib, "ax_init", &a.ax_init) && DYNLIB_find(lib, "l2_get_sabm", &a.l2_get_sabm) &&
         DYNLIB_find(lib, "l2_stat", &a.l2_stat) && DYNLIB_find(lib, "l2_bef", &a.l2_bef) &&
         DYNLIB_find(lib, "l2_send_char", &a.l2_send_char) && DYNLIB_find(lib, "l2_get_f", &a.l2_get_f) &&
         DYNLIB_find(lib, "l2_ialloc", &a.l2_ialloc) && DYNLIB_find(lib, "l2_connect", &a.l2_connect) &&
         DYNLIB_find(lib, "l2_get_i", &a.l2_get_i) && DYNLIB_find(lib, "strcall", &a.strcall);
  if (!a.ok) std::fprintf(stderr, "BRUNTEL: %s lacks a FlexNet API function\n", file.c_str());
  return a;
}

const Api& api() {
  static const Api a = loadApi();
  return a;
}

bruntel_int lowByte(bruntel_int v) { return v & 0xFF; }

// Every export but BRUNTEL_axinit is called only after BRUNTEL_axinit has
// reported the stack present; without the API they do nothing and give 0.
bruntel_int bef(bruntel_int command, bruntel_int q) { return api().ok ? api().l2_bef(command, q) : 0; }

}  // namespace

bruntel_int BRUNTEL_axinit() { return api().ok ? lowByte(api().ax_init()) : 0; }
bruntel_int BRUNTEL_l2getsabm(bruntel_int call) { return api().ok ? api().l2_get_sabm(call) : 0; }
bruntel_int BRUNTEL_l2state(bruntel_int q) { return api().ok ? lowByte(api().l2_stat(0, q)) : 0; }
bruntel_int BRUNTEL_l2unack(bruntel_int q) {
  if (!api().ok) return 0;
  // The low byte of the count in the low 16 bits; the rest as the API gave it.
  bruntel_int v = api().l2_stat(1, q);
  return (v & ~static_cast<bruntel_int>(0xFFFF)) | lowByte(v);
}
bruntel_int BRUNTEL_l2clri(bruntel_int q) { return bef(BRUNTEL_BEF_RELEASE, q); }
bruntel_int BRUNTEL_l2iack(bruntel_int q) { return bef(BRUNTEL_BEF_RELEASE, q); }
bruntel_int BRUNTEL_l2stopqso(bruntel_int q) { return bef(BRUNTEL_BEF_STOP, q); }
bruntel_int BRUNTEL_l2sabmresp(bruntel_int q) { return bef(BRUNTEL_BEF_ACCEPT, q); }
bruntel_int BRUNTEL_l2sabmdm(bruntel_int q) { return bef(BRUNTEL_BEF_REFUSE, q); }
bruntel_int BRUNTEL_l2pack(bruntel_int q) { return bef(BRUNTEL_BEF_PACK, q); }
bruntel_int BRUNTEL_l2sendchar(bruntel_int q, bruntel_int byte) { return api().ok ? api().l2_send_char(q, byte) : 0; }
bruntel_int BRUNTEL_l2getf(bruntel_int q) { return api().ok ? api().l2_get_f(q) : 0; }
bruntel_int BRUNTEL_l2ialloc(bruntel_int q, bruntel_int n) { return api().ok ? api().l2_ialloc(q, n) : 0; }
bruntel_int BRUNTEL_l2connect(bruntel_int call, bruntel_int path) { return api().ok ? api().l2_connect(call, path) : 0; }
bruntel_int BRUNTEL_l2geti(bruntel_int q) { return api().ok ? api().l2_get_i(q) : 0; }
bruntel_int BRUNTEL_strcall(bruntel_int out, bruntel_int description) { return api().ok ? api().strcall(out, description) : 0; }
