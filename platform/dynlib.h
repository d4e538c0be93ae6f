// Loading of shared libraries at run time.
#pragma once

#include <string>

// Opens a library by file name; nullptr on failure (reason in *error).
void* DYNLIB_open(const std::string& name, std::string* error);
// Address of an exported name; nullptr when the library has none.
void* DYNLIB_symbol(void* library, const char* name);
void DYNLIB_close(void* library);
