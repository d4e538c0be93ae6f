// Digests from the CryptoAPI.
#include <windows.h>
#include <wincrypt.h>

#include "platform/digest.h"

namespace {

bool hashWith(ALG_ID alg, std::string_view data, Digest16& out) {
  // The output is cleared first, so every early return leaves it all zero as digest.h promises.
  out.fill(0);
  HCRYPTPROV prov = 0;
  // CRYPT_VERIFYCONTEXT acquires a provider that needs no key container.
  if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  HCRYPTHASH hash = 0;
  bool ok = CryptCreateHash(prov, alg, 0, 0, &hash) != 0;
  const auto* p = reinterpret_cast<const BYTE*>(data.data());
  size_t left = data.size();
  while (ok && left > 0) {
    // CryptHashData takes a DWORD length, so the input is fed in slices of at most 0x40000000
    // bytes.
    DWORD n = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    ok = CryptHashData(hash, p, n, 0) != 0;
    p += n;
    left -= n;
  }
  if (ok) {
    DWORD size = static_cast<DWORD>(out.size());
    // The size check requires that exactly 16 bytes were written.
    ok = CryptGetHashParam(hash, HP_HASHVAL, out.data(), &size, 0) != 0 && size == out.size();
  }
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  // A failure after hashing started clears any partial value.
  if (!ok) out.fill(0);
  return ok;
}

}  // namespace

bool DIGEST_md5(std::string_view data, Digest16& out) { return hashWith(CALG_MD5, data, out); }
bool DIGEST_md2(std::string_view data, Digest16& out) { return hashWith(CALG_MD2, data, out); }
