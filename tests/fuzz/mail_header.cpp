// The texts mail reception parses from stations and other nodes: the
// recipient text of SEND, SP and SB, and the header line of a channel's
// temporary mail file.  Nothing may crash or read past a buffer, and the
// parts keep their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  MailRecipient r;
  if (MAIL_parseRecipient(in, r)) {
    if (r.to.empty() || r.to.size() > 8 || r.at.size() > 10 || r.from.size() > 6 || r.bid.size() > 12) std::abort();
  }
  MailHeader h;
  if (MAIL_parseHeader(in, h) && h.bid.size() > 12) std::abort();
  return 0;
}
