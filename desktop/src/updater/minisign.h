// Minisign signatures (Ed25519, checked with libsodium): public keys, signature files and their
// verification.
//
// A public-key file is two lines, an untrusted comment and the base64 of "Ed", an 8-byte key id
// and the 32-byte key. A signature file is four lines: an untrusted comment; the base64 of the
// algorithm ("ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the legacy form,
// it covers the file itself), the key id and the 64-byte signature; "trusted comment: " and the
// comment; the base64 of the global signature, which covers the signature followed by the
// trusted comment, so that the comment cannot be edited either.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A key id as minisign prints it: 16 upper-case hex digits, the last byte first.
std::string key_id_text(const KeyId& id);

// Reads a public-key file's text, or its key line alone.
// Error: "the update public key is not a minisign public key ({why})".
util::Result<PublicKey> parse_public_key(std::string_view file_text);

// Reads a signature file's text.
// Error: "signature verification failed: the signature is not a minisign signature ({why})".
util::Result<Signature> parse_signature(std::string_view file_text);

// Checks `signature` over `message` with `key`: the key id, then the signature, then the
// trusted comment's global signature. Each error begins "signature verification failed: " and
// says which of the three did not verify.
util::Status verify(const PublicKey& key, const Signature& signature, std::string_view message);

}  // namespace updater
