/*
 * Pairs the program with a web service by a pasted token, fetches the service's lists and uploads
 * originals with their IPTC data as one multipart form. tamber_pair tries a token against the
 * service and stores it only after a success; paired_access reads it back for tamber_lists, while
 * send_photos gets its access from the caller. Before a request the address passes
 * check_service_url and the token passes is_sendable_token, then Client carries out a single curl
 * transfer. The shared state is the token in the credential store, or in the settings, and the
 * address, email and plan in the settings.
 */
#include "transfers/online.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "credentials/credentials.h"
#include "db/db.h"
#include "media/kinds.h"
#include "photos/photos.h"
#include "settings/settings.h"
#include "util/fd.h"
#include "util/text.h"

namespace transfers {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCredentialService = "BrivellaHub";
constexpr std::string_view kCredentialAccount = "access-token";
// Limits the short requests of tamber_pair and tamber_lists; send_photos passes no limit, since an
// upload's length depends on the files.
constexpr long kRequestSeconds = 20;

std::string service_base_url() {
  return settings::state_get("tamber_base_url").value_or(std::string(kTamberDefaultBaseUrl));
}

// The credential store first; an unreachable store counts as holding nothing, so a token an
// older catalogue kept in its settings still works.
std::optional<std::string> stored_token() {
  auto kept = credentials::store().read(kCredentialService, kCredentialAccount);
  // The first test asks whether the store could be read, the second whether it held a token.
  if (kept && *kept) return *kept;
  return settings::state_get("tamber_token");
}

// A token is pasted by the user and becomes a header line: control characters (a line break
// would start a header of its own) are never sent.
bool is_sendable_token(std::string_view token) {
  // The bytes are read as unsigned: as signed chars, the bytes of non-ASCII UTF-8 text would be
  // negative and fall below 0x20.
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// curl reports only the number, so the wording for tamber_pair's error text comes from here, as in
// "503 Service Unavailable".
std::string reason_phrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

// Global set-up should happen once, before other curl use, and requests may start on several
// threads; call_once makes later callers wait until the first has finished. Both check_service_url
// and Client::make call it, so either may come first.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// `status` is a long because curl_easy_getinfo writes the response code through a pointer to long.
struct Reply {
  long status = 0;
  std::string body;
};

// curl calls this once per piece of the body, so the pieces are appended. Returning a number other
// than the one received would make curl abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One HTTP client for one request: TLS verified, no redirect followed, no header of ours but
// the authorisation (curl's own Accept and Expect lines are removed too).
class Client {
 public:
  // Builds a client ready for `perform`. curl keeps pointers to the header list, the error buffer
  // and the reply body inside this object, so it lives on the heap and cannot be copied: its
  // address must stay the same until the transfer ends.
  static util::Result<std::unique_ptr<Client>> make(const std::string& token,
                                                    std::optional<long> timeout_seconds) {
    init_curl_once();
    auto client = std::unique_ptr<Client>(new Client());
    if (!client->curl_) return util::fail("could not start the HTTP client");
    CURL* curl = client->curl_;
    const std::string authorization = "Authorization: Bearer " + token;
    // A name with nothing after the colon tells curl to leave that header out. curl_slist_append
    // copies the text, so the local string may go.
    for (const char* line : {authorization.c_str(), "Accept:", "Expect:"}) {
      curl_slist* grown = curl_slist_append(client->headers_, line);
      // A failed append returns null and leaves the old list intact; headers_ still points to it,
      // so the destructor can free it.
      if (!grown) return util::fail("could not start the HTTP client");
      client->headers_ = grown;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, client->headers_);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, client->error_);
    // Keeps curl from using signals for time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A redirect comes back as an ordinary reply with its 3xx status, so the token goes only to
    // the address that was checked.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http stays in the list for the loopback addresses that check_service_url lets through.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &client->reply_.body);
    // Covers the whole request, transfer included. When it is not set, curl puts no limit on the
    // total time.
    if (timeout_seconds) curl_easy_setopt(curl, CURLOPT_TIMEOUT, *timeout_seconds);
    return client;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Also runs for a client that `make` gave up on, so the form and the handle may be missing;
  // curl_slist_free_all accepts a null list.
  ~Client() {
    if (mime_) curl_mime_free(mime_);
    curl_slist_free_all(headers_);
    if (curl_) curl_easy_cleanup(curl_);
  }

  CURL* curl() const { return curl_; }
  // The form of a POST, created on first use and sent by `perform`.
  curl_mime* form() {
    if (!mime_) mime_ = curl_mime_init(curl_);
    return mime_;
  }

  // Error: the transport's text (connection, name look-up, TLS, time-out).
  util::Result<Reply> perform(const std::string& url) {
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    if (mime_) curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime_);
    // Cleared first, so that text found in the buffer afterwards belongs to this transfer.
    error_[0] = '\0';
    const CURLcode code = curl_easy_perform(curl_);
    if (code != CURLE_OK) {
      std::string text = curl_easy_strerror(code);
      if (error_[0]) text += ": " + util::trim(error_);
      return util::fail(text);
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply_.status);
    return std::move(reply_);
  }

 private:
  Client() : curl_(curl_easy_init()) {}

  CURL* curl_;
  curl_slist* headers_ = nullptr;
  curl_mime* mime_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
  Reply reply_;
};

// The reply as JSON, or the decoder's text.
util::Result<util::OrderedJson> parse_reply(const Reply& reply) {
  try {
    return util::OrderedJson::parse(reply.body);
  } catch (const util::OrderedJson::exception& error) {
    return util::fail(std::string("error decoding response body: ") + error.what());
  }
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// For "/user/email" this finds the inner value of {"user":{"email":"…"}}. A missing member or a
// value that is not a string gives none; asking `contains` first keeps `at` from throwing.
std::optional<std::string> text_at(const util::OrderedJson& json, const char* pointer) {
  const util::OrderedJson::json_pointer at(pointer);
  if (!json.contains(at) || !json.at(at).is_string()) return std::nullopt;
  return json.at(at).get<std::string>();
}

// One original, opened while the form is built and read as the upload goes.
struct OpenOriginal {
  util::Fd fd;
};

// Passes on what one read delivers; 0 at the end of the file tells curl that the part is complete.
// A read error aborts the upload, so a shortened file is not sent as if it were whole.
size_t read_original(char* buffer, size_t size, size_t count, void* arg) {
  const ssize_t got = ::read(static_cast<OpenOriginal*>(arg)->fd.get(), buffer, size * count);
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

// Lets curl go back to the start of a file when it has to send the body again, for instance on a
// fresh connection.
int seek_original(void* arg, curl_off_t offset, int origin) {
  return ::lseek(static_cast<OpenOriginal*>(arg)->fd.get(), offset, origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                                                : CURL_SEEKFUNC_OK;
}

// curl copies both name and value, so temporaries may be passed. The explicit length means the
// value need not end at a zero byte.
void add_text_field(curl_mime* form, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, name);
  curl_mime_data(part, value.data(), value.size());
}

// Text made only of white space counts as missing, so send_photos leaves the field out.
bool is_blank(const std::optional<std::string>& text) {
  return !text || util::trim(*text).empty();
}

}  // namespace

// Accepts https for any host and http only for this machine. An address that does not parse, or
// that names no scheme, leaves `allowed` false and gets the same refusal as a forbidden one.
util::Status check_service_url(const std::string& base_url) {
  init_curl_once();
  const std::string refusal = "BrivellaHub address must use https: " + base_url;
  CURLU* url = curl_url();
  if (!url) return util::fail(refusal);
  char* scheme = nullptr;
  char* host = nullptr;
  bool allowed = false;
  if (curl_url_set(url, CURLUPART_URL, base_url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string scheme_text = util::to_lower_ascii(scheme);
    const std::string host_text = util::to_lower_ascii(host);
    struct in_addr ipv4 {};
    // ntohl puts the first of the four dotted numbers into the top byte, and the shift by 24
    // isolates it, so the whole range starting with 127 counts as loopback.
    const bool loopback_ipv4 =
        ::inet_pton(AF_INET, host_text.c_str(), &ipv4) == 1 && (ntohl(ipv4.s_addr) >> 24) == 127;
    // curl returns an IPv6 host in its square brackets, so the comparison includes them.
    const bool loopback = host_text == "localhost" || host_text == "[::1]" || loopback_ipv4;
    allowed = scheme_text == "https" || (scheme_text == "http" && loopback);
  }
  // The parts not reached after a failed step are still null, which curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(url);
  if (!allowed) return util::fail(refusal);
  return {};
}

// Answers from stored values without a request, so `paired` means that a token is held and not
// that the service still accepts it.
util::Json tamber_status() {
  util::Json status = util::Json::object();
  status["paired"] = stored_token().has_value();
  status["email"] = settings::state_get("tamber_email");
  status["plan"] = settings::state_get("tamber_plan");
  return status;
}

// Tests the token by asking the service for the account it belongs to, and writes nothing until
// the answer is a success. A failed attempt therefore leaves an earlier pairing as it was.
util::Result<util::OrderedJson> tamber_pair(const std::string& token) {
  const std::string base_url = service_base_url();
  if (auto allowed = check_service_url(base_url); !allowed) return util::fail(allowed.error());
  // Trimmed before the test, since a pasted token often carries a line break at its end, which the
  // test would refuse.
  const std::string trimmed = util::trim(token);
  if (!is_sendable_token(trimmed)) {
    return util::fail("Token not recognised - copy it again from your BrivellaHub profile.");
  }
  auto client = Client::make(trimmed, kRequestSeconds);
  if (!client) return util::fail(client.error());
  auto reply = (*client)->perform(base_url + "/api/v1/me");
  if (!reply) return util::fail("Could not reach BrivellaHub: " + reply.error().message());
  auto json = parse_reply(*reply);
  if (!json) return util::fail(json.error());
  if (reply->status == 401) {
    return util::fail("Token not recognised - copy it again from your BrivellaHub profile.");
  }
  if (!is_success(reply->status)) {
    return util::fail("BrivellaHub said " + std::to_string(reply->status) + " " +
                      reason_phrase(reply->status) + ": " + json->dump());
  }
  // Stored before the settings are touched: if the store refuses, the function ends here and a
  // token kept in the settings is not lost.
  if (auto kept = credentials::store().write(kCredentialService, kCredentialAccount, trimmed);
      !kept) {
    return util::fail("Could not keep the token in the system keyring: " + kept.error().message());
  }
  // The token now lives in the credential store, so the settings copy is dropped.
  settings::state_set("tamber_token", std::nullopt);
  if (auto email = text_at(*json, "/user/email")) settings::state_set("tamber_email", email);
  if (auto plan = text_at(*json, "/subscription/plan")) settings::state_set("tamber_plan", plan);
  return std::move(*json);
}

// Clears both places that stored_token reads, together with the account details shown by
// tamber_status. The service itself is not told.
void tamber_unpair() {
  (void)credentials::store().remove(kCredentialService, kCredentialAccount);
  settings::state_set("tamber_token", std::nullopt);
  settings::state_set("tamber_email", std::nullopt);
  settings::state_set("tamber_plan", std::nullopt);
}

// Reads only local state. The address and the token are not checked here; tamber_lists and
// send_photos do that before they use them.
util::Result<ServiceAccess> paired_access() {
  ServiceAccess access{.base_url = service_base_url()};
  auto token = stored_token();
  if (!token) return util::fail("Not paired with BrivellaHub");
  access.token = std::move(*token);
  return access;
}

util::Result<util::OrderedJson> tamber_lists() {
  auto access = paired_access();
  if (!access) return util::fail(access.error());
  if (auto allowed = check_service_url(access->base_url); !allowed) {
    return util::fail(allowed.error());
  }
  // A stored token that cannot go into a header gets the same advice as one the service answers
  // with 401: pair again.
  if (!is_sendable_token(access->token))
    return util::fail("Pairing expired - re-pair in Settings.");
  auto client = Client::make(access->token, kRequestSeconds);
  if (!client) return util::fail(client.error());
  auto reply = (*client)->perform(access->base_url + "/api/v1/lists");
  if (!reply) return util::fail("Could not reach BrivellaHub: " + reply.error().message());
  if (reply->status == 401) return util::fail("Pairing expired - re-pair in Settings.");
  return parse_reply(*reply);
}

// All or nothing: the first photo without a path or a row ends the whole collection, whereas
// export_photos counts it and goes on. The result keeps the order of the ids.
util::Result<std::vector<SendPhoto>> collect_send_photos(
    const std::vector<db::PhotoId>& photo_ids) {
  std::vector<SendPhoto> photos;
  photos.reserve(photo_ids.size());
  for (const db::PhotoId id : photo_ids) {
    auto original = photos::original_path(id);
    if (!original) return util::fail(original.error().message());
    // Taken only after original_path has returned, and released at the end of each pass, so the
    // catalogue is not held across the whole list.
    auto guard = db::conn();
    auto row = guard.query_row("SELECT filename, iptc_json FROM photos WHERE id = ?1", {id},
                               [](db::Row& row) {
                                 return std::pair{row.text(0), row.optional_text(1)};
                               });
    if (!row) return util::fail(row.error().message());
    photos.push_back({*original, std::move(row->first), std::move(row->second)});
  }
  return photos;
}

// Builds the complete form first and sends it last, so a missing or unreadable original ends the
// call before a byte goes out. Each photo adds a "photos[]" part followed by a "metadata[]" part,
// which keeps the two sequences in step.
util::Result<util::OrderedJson> send_photos(const ServiceAccess& access, const SendRequest& request,
                                            const std::vector<SendPhoto>& photos) {
  if (auto allowed = check_service_url(access.base_url); !allowed) {
    return util::fail(allowed.error());
  }
  if (!is_sendable_token(access.token)) return util::fail("Pairing expired - re-pair in Settings.");
  auto made = Client::make(access.token, std::nullopt);
  if (!made) return util::fail(made.error());
  Client& client = **made;
  curl_mime* form = client.form();
  if (!form) return util::fail("could not start the HTTP client");

  add_text_field(form, "subject", request.subject);
  if (!is_blank(request.message)) add_text_field(form, "message", *request.message);
  if (request.delivery_mode) add_text_field(form, "delivery_mode", *request.delivery_mode);
  if (request.list_id) add_text_field(form, "list_id", std::to_string(*request.list_id));
  if (!is_blank(request.recipients)) add_text_field(form, "recipients", *request.recipients);

  // Every original stays open until the upload has ended.
  std::vector<std::unique_ptr<OpenOriginal>> originals;
  for (const SendPhoto& photo : photos) {
    const std::string shown = util::to_valid_utf8(photo.original.string());
    struct stat status {};
    // Tested before open, because opening a named pipe for reading would wait for a writer.
    if (::stat(photo.original.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      return util::fail("Original offline: " + shown);
    }
    // Allocated on its own, since curl keeps the address for its callbacks; growing the vector
    // moves the pointer but not the object.
    auto original = std::make_unique<OpenOriginal>();
    original->fd = util::Fd(::open(photo.original.c_str(), O_RDONLY | O_CLOEXEC));
    if (!original->fd.valid())
      return util::fail("read " + shown + ": " + util::os_error_text(errno));
    // The size is taken from the opened file, so it describes the file that will be read even if
    // the path has since been given to another one.
    if (::fstat(original->fd.get(), &status) != 0) {
      return util::fail("read " + shown + ": " + util::os_error_text(errno));
    }

    curl_mimepart* file_part = curl_mime_addpart(form);
    curl_mime_name(file_part, "photos[]");
    // curl needs the size in advance to announce the length. The null argument is the release
    // callback: `originals` owns the files, not curl.
    curl_mime_data_cb(file_part, status.st_size, read_original, seek_original, nullptr,
                      original.get());
    curl_mime_filename(file_part, photo.filename.c_str());
    const std::string type = media::mime_for(photo.original).value_or("application/octet-stream");
    curl_mime_type(file_part, type.c_str());
    originals.push_back(std::move(original));

    util::OrderedJson iptc = util::OrderedJson::object();
    if (photo.iptc_json) {
      util::OrderedJson parsed = util::OrderedJson::parse(*photo.iptc_json, nullptr, false);
      // Missing or unreadable IPTC text leaves the empty object, so the photo still gets its
      // metadata part: {"iptc":{}}.
      if (!parsed.is_discarded()) iptc = std::move(parsed);
    }
    util::OrderedJson metadata = util::OrderedJson::object();
    metadata["iptc"] = std::move(iptc);
    const std::string metadata_text =
        metadata.dump(-1, ' ', false, util::OrderedJson::error_handler_t::replace);
    curl_mimepart* metadata_part = curl_mime_addpart(form);
    curl_mime_name(metadata_part, "metadata[]");
    curl_mime_data(metadata_part, metadata_text.data(), metadata_text.size());
    // Named after its photo: "a.jpg" is followed by "a.jpg.json".
    curl_mime_filename(metadata_part, (photo.filename + ".json").c_str());
    curl_mime_type(metadata_part, "application/json");
  }

  auto reply = client.perform(access.base_url + "/api/v1/cresk-send");
  if (!reply) return util::fail("Upload failed: " + reply.error().message());
  util::OrderedJson json = util::OrderedJson::parse(reply->body, nullptr, false);
  // A body that is not JSON is replaced before the status is judged. With status 502 the result is
  // the error "502 - unreadable response"; with a 2xx status the send counts as done and this
  // object is the answer.
  if (json.is_discarded()) json = util::OrderedJson{{"error", "unreadable response"}};
  if (is_success(reply->status)) return json;
  std::string why = "unknown error";
  // "error" is preferred to "message": status 422 with {"message":"Too large"} gives "422 - Too
  // large". A reply that is no object has neither, so `member` stays null and the text is "unknown
  // error".
  const char* member = json.is_object() && json.contains("error")     ? "error"
                       : json.is_object() && json.contains("message") ? "message"
                                                                      : nullptr;
  if (member && json[member].is_string()) why = json[member].get<std::string>();
  return util::fail(std::to_string(reply->status) + " - " + why);
}

}  // namespace transfers
