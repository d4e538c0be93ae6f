#include <windows.h>

#include "platform/dynlib.h"

void* DYNLIB_open(const std::string& name, std::string* error) {
  HMODULE h = LoadLibraryA(name.c_str());
  if (!h && error) *error = "LoadLibrary failed, error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
}

void* DYNLIB_symbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void DYNLIB_close(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string DYNLIB_fileName(const std::string& windowsName) { return windowsName; }
