#include "mail/store.h"

// Placeholders until the mail store fills them: no message stored, no new mail.
int32_t MAIL_lasNum() { return 0; }
int32_t MAIL_isNew(std::string_view) { return 0; }
