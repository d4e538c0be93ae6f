// Automatic processing, once a minute.
#pragma once

void AUTOPROC_do();
