#include "refdata/database.h"

void DATABASE_init() {}
