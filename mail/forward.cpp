// The forwarding pass.  The transfers over the mail frames are not built
// yet: a pass leaves the queue as it is, so that every queued message waits
// for them.
#include "mail/queue.h"

void MAIL_forward(std::string_view, int32_t, int) {}

void MAIL_forwardAll() { MAIL_forward({}, 0, 0); }
