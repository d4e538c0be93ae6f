#include "commands/filter.h"

// The zone filter fills this in; until then every zone passes.
bool FILTER_zoneOk(int, int, int) { return true; }
void FILTER_rebuild(int, int) {}
int FILTER_zoneOf(std::string_view) { return -1; }
void FILTER_set(int, int, std::string_view) {}
