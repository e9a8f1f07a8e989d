/*
 * Downloads one https address into memory with libcurl, blocking the caller until it ends. A
 * Transfer on the stack of `fetch` is shared with the write callback `receive`, which collects the
 * body or sets a flag and stops. Once curl returns, `fetch` turns the flags, the curl code, the
 * HTTP status and the body length, in that order, into one error or the body.
 */
#include "updater/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "util/text.h"

namespace updater {
namespace {

// Concurrent first calls must not initialise libcurl's global state twice, so the later ones wait
// here until it is ready.
void start_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const FetchOptions* options = nullptr;
  std::string body;
  bool too_large = false;
  bool cancelled = false;
};

// Returning fewer bytes than curl handed over makes it abort the transfer. The size is tested
// before appending, so the body never exceeds `max_bytes`: with a limit of 10 and 8 bytes held, a
// chunk of 2 is kept and one of 3 is refused.
size_t receive(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer.body.size() + bytes > transfer.options->max_bytes) {
    transfer.too_large = true;
    return 0;  // stops the transfer
  }
  if (transfer.options->keep_going && !transfer.options->keep_going()) {
    transfer.cancelled = true;
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

util::Result<std::string> fetch(const std::string& url, const FetchOptions& options) {
  if (!url.starts_with("https://")) {
    return util::fail(fmt::format("the update address must use https: {}", util::excerpt(url)));
  }
  start_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return util::fail("could not start the HTTP client");
  Transfer transfer{.options = &options};
  char error[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // Keeps libcurl from using signals for timeouts; they are process-wide and unsuitable when
  // several threads make requests.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops sending for a minute is given up on, however large the package.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  // Refuses an announced length above the limit before the body arrives. An unannounced length is
  // caught by `receive`, as is a limit of 0, which curl takes as no limit.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(handle);
  const std::string shown = util::excerpt(url);
  // The flags come before the general curl error, since a stop by `receive` otherwise shows up as
  // a mere write error.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return util::fail(fmt::format("the download of {} is larger than the {} bytes expected", shown,
                                  options.max_bytes));
  }
  if (transfer.cancelled) return util::fail("the download was cancelled");
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_PARTIAL_FILE) {
    return util::fail(fmt::format("the download of {} was cut short after {} bytes", shown,
                                  transfer.body.size()));
  }
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0] != '\0') text += ": " + util::trim(error);
    return util::fail(fmt::format("the request for {} failed: {}", shown, text));
  }
  // Curl counts a 404 as a completed transfer, so its error page would otherwise be returned as
  // the body.
  if (status < 200 || status > 299) {
    return util::fail(fmt::format("the update server answered HTTP {} for {}", status, shown));
  }
  // Without an announced length, an early close can look like a normal end. `receive` has already
  // refused longer bodies, so a difference here means a shorter one.
  if (options.exact && transfer.body.size() != options.max_bytes) {
    return util::fail(fmt::format("the download of {} was cut short after {} of {} bytes", shown,
                                  transfer.body.size(), options.max_bytes));
  }
  return std::move(transfer.body);
}

}  // namespace updater
