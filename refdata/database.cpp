#include "refdata/database.h"

void DATABASE_init() {}

// No database is known yet: nothing is ever found.
int DATABASE_query(int, std::string_view, std::string_view, int) { return 0; }
