#include <dlfcn.h>

#include "platform/dynlib.h"

void* DYNLIB_open(const std::string& name, std::string* error) {
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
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
