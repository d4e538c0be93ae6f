// Digests from libmd.
#include <md2.h>
#include <md5.h>

#include "platform/digest.h"

bool DIGEST_md5(std::string_view data, Digest16& out) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  MD5Final(out.data(), &ctx);
  return true;
}

bool DIGEST_md2(std::string_view data, Digest16& out) {
  MD2_CTX ctx;
  MD2Init(&ctx);
  // MD2Update takes an unsigned int count: feed large inputs in slices.
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  while (left > 0) {
    unsigned int n = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
    MD2Update(&ctx, p, n);
    p += n;
    left -= n;
  }
  MD2Final(out.data(), &ctx);
  return true;
}
