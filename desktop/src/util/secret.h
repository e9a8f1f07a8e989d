// Keys that one run of the program shares with a peer it must tell apart from strangers (the
// page's bridge, clients of the local server), and their comparison. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

// 128 bits from the system's random generator as 32 lowercase hex digits.
// Error: "no random bytes for a key".
Result<std::string> random_key();

// Whether a given key equals ours, in a time that does not tell where they differ.
bool same_key(std::string_view given, std::string_view ours);

}  // namespace util
