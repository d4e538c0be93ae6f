// printf-style formatting into std::string, for the node's fixed texts.
#pragma once

#include <cstdarg>
#include <string>

std::string STR_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string STR_vprintf(const char* fmt, va_list args);
// Formats at most `max` characters (longer results are cut).
std::string STR_printfMax(size_t max, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
