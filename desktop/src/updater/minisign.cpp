/*
 * Reads minisign public keys and signature files, and checks a message held in memory against
 * them. Both parsers split the text into lines, decode the base64 and cut the bytes at fixed
 * offsets after checking their length. They check form only; the cryptographic proof comes from
 * `verify`, which takes their results, so a parsed signature and its trusted comment prove nothing
 * until it succeeds.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "util/text.h"

namespace updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVerificationFailed = "signature verification failed: ";

void start_sodium() {
  // Thread-safe and idempotent; fails only when the system has no randomness, which
  // verification does not need.
  static const int started = sodium_init();
  (void)started;
}

// The views point into `text`, which must outlive them. A final newline adds no line, but a blank
// line counts: "a\nb\n" gives two lines and "a\nb\n\n" three. A carriage return before the newline
// is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads exactly N bytes without checking the length, so callers must have checked the decoded size
// first.
template <size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, target.begin());
}

auto bad_signature(std::string_view why) {
  return util::fail(
      fmt::format("{}the signature is not a minisign signature ({})", kVerificationFailed, why));
}

}  // namespace

// Walks the bytes backwards: an id stored as 01 02 03 04 05 06 07 08 prints as "0807060504030201".
std::string key_id_text(const KeyId& id) {
  std::string text;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) text += fmt::format("{:02X}", *byte);
  return text;
}

util::Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto refuse = [](std::string_view why) {
    return util::fail(fmt::format("the update public key is not a minisign public key ({})", why));
  };
  const auto lines = lines_of(file_text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) {
    key_line = lines[1];
  } else {
    return refuse("expected a comment line and a key line");
  }
  const auto decoded = util::base64_decode(key_line);
  if (!decoded) return refuse("the key line is not base64");
  const std::string& bytes = *decoded;
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key; the fixed offsets below rely on it.
  if (bytes.size() != 42) return refuse("the key has the wrong length");
  if (bytes.substr(0, 2) != "Ed") return refuse("not an Ed25519 key");
  PublicKey key;
  copy_into(key.id, std::string_view(bytes).substr(2, 8));
  copy_into(key.key, std::string_view(bytes).substr(10, 32));
  return key;
}

util::Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:")) {
    return bad_signature("expected four lines");
  }
  auto decoded = util::base64_decode(lines[1]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (!decoded || decoded->size() != 74) {
    return bad_signature("the signature line is not 74 bytes of base64");
  }
  const std::string bytes = std::move(*decoded);
  Signature signature;
  const std::string_view algorithm = std::string_view(bytes).substr(0, 2);
  // The two markers differ only in the case of the second letter, so the comparison must stay
  // case-sensitive. "Ed" leaves `prehashed` false.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return bad_signature("unknown algorithm");
  }
  copy_into(signature.key_id, std::string_view(bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(bytes).substr(10, 64));
  if (!lines[2].starts_with(kTrustedPrefix)) return bad_signature("no trusted comment");
  // Stored without its prefix, because the global signature covers only the text after it. The
  // copy also frees the result from the lifetime of `file_text`.
  signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  const auto global = util::base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return bad_signature("the global signature is not 64 bytes of base64");
  }
  copy_into(signature.global_signature, *global);
  return signature;
}

util::Status verify(const PublicKey& key, const Signature& signature, std::string_view message) {
  start_sodium();
  // Comparing ids first gives a clearer error for a package signed with another key. Equal ids are
  // no proof, as the id is not covered by either signature; the checks below decide.
  if (signature.key_id != key.id) {
    return util::fail(fmt::format("{}the package is signed with key {}, not with the update key {}",
                                  kVerificationFailed, key_id_text(signature.key_id),
                                  key_id_text(key.id)));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // Declared outside the branch because `data` may point into it until the signature check is
  // done. Its 64 bytes are the BLAKE2b-512 length that the prehashed form signs; the hash is taken
  // without a key.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  unsigned long long length = message.size();
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data, message.size(), nullptr, 0);
    data = hash.data();
    length = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), data, length, key.key.data()) != 0) {
    return util::fail(
        fmt::format("{}the package does not match its signature", kVerificationFailed));
  }
  // Rebuilds the bytes the global signature covers: the 64 raw signature bytes, then the comment,
  // so a 20-byte comment gives 84 bytes. The explicit length matters because the signature may
  // contain zero bytes. Covering both ties the comment to this signature, so one taken from
  // another signature file fails.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return util::fail(
        fmt::format("{}the trusted comment does not match its signature", kVerificationFailed));
  }
  return {};
}

}  // namespace updater
