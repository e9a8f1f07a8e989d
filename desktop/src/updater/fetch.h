// HTTPS requests of the updater: one GET, the certificate and host name verified, redirects
// followed only to https, the body capped.
//
// Blocking; any thread (each call has its own libcurl handle).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/error.h"

namespace updater {

struct FetchOptions {
  // The most bytes the body may have. A longer body is refused, whether its length was
  // announced or not.
  std::uint64_t max_bytes = 0;
  // When the body must have exactly `max_bytes` (a package whose size the manifest announced):
  // a shorter one is reported as cut short.
  bool exact = false;
  // Extra certificate authorities to trust instead of the system's (tests only); empty for the
  // system's.
  std::filesystem::path ca_file;
  // Asked as the body arrives; false stops the request ("the download was cancelled").
  std::function<bool()> keep_going;
};

// The body of a 2xx answer to GET `url`. Errors name the address:
//   "the update address must use https: {url}"
//   "the request for {url} failed: {transport text}" (curl's words: "Couldn't connect
//    to server", "SSL peer certificate or SSH remote key was not OK", ...)
//   "the update server answered HTTP {status} for {url}"
//   "the download of {url} is larger than the {n} bytes expected"
//   "the download of {url} was cut short after {got} of {n} bytes"
util::Result<std::string> fetch(const std::string& url, const FetchOptions& options);

}  // namespace updater
