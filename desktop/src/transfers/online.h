// The client of the maker's online picture service: pairing with an account token, the
// account's recipient lists, and sending photos with their captions in one multipart upload.
//
// The token lives in the credential store (credentials/credentials.h), never in a file or the
// catalogue; a token that an older catalogue kept in its settings is still read, and removed by
// the next pairing or unpairing. The service's address is the setting `tamber_base_url`, else
// the built-in one; it must be https (http only to this machine, for tests), TLS is verified,
// and no redirect is followed, so the token never leaves for another host or in the clear.
// Each request carries the token as "Authorization: Bearer …" and no other header of ours.
//
// Threads. `tamber_status`, `tamber_unpair` and `collect_send_photos` touch the catalogue
// (one lock per statement); the requests (`tamber_pair`, `tamber_lists`, `send_photos`) run on
// the caller's thread without the catalogue lock, one HTTP client per call. The account check
// and the list request give up after 20 s; an upload has no time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/ids.h"
#include "util/error.h"
#include "util/json.h"

namespace transfers {

inline constexpr std::string_view kTamberDefaultBaseUrl = "https://api.brivellahub.com";

// {email, paired, plan} (keys sorted). Never fails.
util::Json tamber_status();

// Checks the trimmed token with the service and, on success, keeps it (and the account's
// e-mail and plan when the reply has them); answers the service's reply. Errors:
// "Could not reach BrivellaHub: {why}", the reply's decoding error, "Token not recognised -
// copy it again from your BrivellaHub profile." (401), "BrivellaHub said {status} {reason}:
// {reply}", "Could not keep the token in the system keyring: {why}", the address error.
util::Result<util::OrderedJson> tamber_pair(const std::string& token);

// Forgets the token (both places), the e-mail and the plan. Never fails.
void tamber_unpair();

// The account's recipient lists, as the service answers them whatever the status but 401.
// Errors: "Not paired with BrivellaHub", "Could not reach BrivellaHub: {why}",
// "Pairing expired - re-pair in Settings." (401), the reply's decoding error.
util::Result<util::OrderedJson> tamber_lists();

// One photo of a send, read from the catalogue before anything is sent.
struct SendPhoto {
  std::filesystem::path original;
  std::string filename;
  std::optional<std::string> iptc_json;
};

struct SendRequest {
  std::optional<int64_t> list_id;
  std::optional<std::string> recipients;
  std::string subject;
  std::optional<std::string> message;
  std::optional<std::string> delivery_mode;
};

// Where the service is and the token to use, read afresh for each command.
struct ServiceAccess {
  std::string base_url;
  std::string token;
};
// Error: "Not paired with BrivellaHub".
util::Result<ServiceAccess> paired_access();

// The photos of `photo_ids` in order (a repeated id twice). Error: the first failure's text
// (an unknown photo: "Query returned no rows").
util::Result<std::vector<SendPhoto>> collect_send_photos(const std::vector<db::PhotoId>& photo_ids);

// Streams the form (text fields, then each original with its caption data) to the service and
// answers its reply ({"error": "unreadable response"} for one that is not JSON). Nothing is
// sent when an original is missing or cannot be opened. Errors: "Original offline: {path}",
// "read {path}: {why}", "Upload failed: {why}", "{status} - {the reply's error, else message,
// else 'unknown error'}", the address error.
util::Result<util::OrderedJson> send_photos(const ServiceAccess& access, const SendRequest& request,
                                            const std::vector<SendPhoto>& photos);

// Whether the address may carry the token: https, or http to a loopback host.
// Error: "BrivellaHub address must use https: {url}".
util::Status check_service_url(const std::string& base_url);

}  // namespace transfers
