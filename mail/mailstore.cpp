#include "mail/mailstore.h"

// The mail store comes later: nobody has mail yet.
int MAIL_isNew(std::string_view) { return 0; }
