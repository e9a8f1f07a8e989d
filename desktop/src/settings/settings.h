// Key/value settings kept in the catalogue's `sync_state` table.
//
// Threads: callable from any thread; each call holds the catalogue lock (`db::conn`) for its one
// statement, so the caller must not hold a guard. A sequence of calls is not atomic.
// Neither operation reports errors, by design: a setting that cannot be read is simply absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace settings {

// The text stored under `key` (compared byte for byte). No value when the key has no row, its
// value is NULL or not text, or the read fails.
std::optional<std::string> state_get(std::string_view key);

// With a value: stores it under `key`, replacing an older one. Without: removes the key.
// Failures change nothing and are not reported.
void state_set(std::string_view key, const std::optional<std::string>& value);

}  // namespace settings
