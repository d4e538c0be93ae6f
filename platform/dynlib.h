// Loading of shared libraries at run time.
#pragma once

#include <string>

// Opens a library by file name; nullptr on failure (reason in *error).  A
// bare file name is looked for first in the directory of the running
// program, then where the system looks for libraries.
void* DYNLIB_open(const std::string& name, std::string* error);
// Address of an exported name; nullptr when the library has none.
void* DYNLIB_symbol(void* library, const char* name);
void DYNLIB_close(void* library);
// Sets *fn to the exported function `name`; false when there is none.
template <typename F>
bool DYNLIB_find(void* library, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(DYNLIB_symbol(library, name));
  return *fn != nullptr;
}
// The file name of a library on this system, from its Windows name:
// "BRUNTEL.DLL" stays "BRUNTEL.DLL" on Windows and is "libbruntel.so" on
// Linux.
std::string DYNLIB_fileName(const std::string& windowsName);
