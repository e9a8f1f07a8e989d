// Semantic versions ("1.9.22", "2.0.0-rc.1+build.5") and their order of precedence.
//
// Pure functions; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-" (empty for a release); build metadata after "+"
  // is accepted and ignored, as precedence ignores it.
  std::vector<std::string> pre_release;

  std::string text() const;
};

// Parses MAJOR.MINOR.PATCH[-PRE][+BUILD]: three numbers without leading zeros, identifiers of
// [0-9A-Za-z-]. Error: "\"{text}\" is not a semantic version".
util::Result<Version> parse_version(std::string_view text);

// Semantic-version precedence: numbers compared as numbers, a pre-release before its release,
// pre-release identifiers compared one by one (numeric ones as numbers and before text ones).
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace updater
