// Local, remote and callbook databases.
#pragma once

// Reads the database list.
void DATABASE_init();
