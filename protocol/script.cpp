#include "protocol/script.h"

int SCRIPT_do(int, std::string_view) { return 0; }
