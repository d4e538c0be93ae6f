/*
 * Shared libraries are opened with dlopen, preferring a copy in the running program's directory,
 * which is found through /proc/self/exe. Windows library names are mapped to lib*.so file names.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cctype>

#include "platform/dynlib.h"

namespace {

// Directory of the running program, with its final slash; "" when unknown.
std::string programDir() {
  char path[PATH_MAX];
  // readlink does not add a terminator, so the string is built from the returned length n.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

}  // namespace

void* DYNLIB_open(const std::string& name, std::string* error) {
  void* h = nullptr;
  // Only bare names are tried in the program's directory; a name containing a slash goes straight
  // to dlopen.
  if (name.find('/') == std::string::npos) {
    std::string dir = programDir();
    // The existence check lets a missing local copy fall through to the system search.
    if (!dir.empty() && ::access((dir + name).c_str(), F_OK) == 0)
      h = ::dlopen((dir + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // The system search also runs when a local copy exists but failed to load.
  if (!h) h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* e = ::dlerror();
    *error = e ? e : "dlopen failed";
  }
  return h;
}

void* DYNLIB_symbol(void* library, const char* name) { return library ? ::dlsym(library, name) : nullptr; }

void DYNLIB_close(void* library) {
  if (library) ::dlclose(library);
}

std::string DYNLIB_fileName(const std::string& windowsName) {
  // When there is no dot, rfind gives npos and the whole name is kept; "BRUNTEL.DLL" becomes
  // "bruntel" and then "libbruntel.so".
  std::string stem = windowsName.substr(0, windowsName.rfind('.'));
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "lib" + stem + ".so";
}
