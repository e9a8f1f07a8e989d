/*
 * Makes random keys with OpenSSL and compares them in constant time.
 */
#include "util/secret.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

namespace util {

Result<std::string> random_key() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("no random bytes for a key");
  }
  std::string hex;
  // Two digits per byte keep the length at 32: 0x0a gives `0a`, not `a`.
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool same_key(std::string_view given, std::string_view ours) {
  // CRYPTO_memcmp reads the same count from both sides, so the lengths must match first.
  return given.size() == ours.size() && CRYPTO_memcmp(given.data(), ours.data(), ours.size()) == 0;
}

}  // namespace util
