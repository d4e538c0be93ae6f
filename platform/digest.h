// Message digests of the key challenge: MD5 (RFC 1321) and MD2 (RFC 1319).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using Digest16 = std::array<uint8_t, 16>;

// Digest of the bytes of `data`.  False when the system's digest service is
// unavailable (the digest is then all zero).
bool DIGEST_md5(std::string_view data, Digest16& out);
bool DIGEST_md2(std::string_view data, Digest16& out);

// The digest as 32 upper-case hexadecimal digits; empty on failure.
std::string DIGEST_md5Hex(std::string_view data);
std::string DIGEST_md2Hex(std::string_view data);
