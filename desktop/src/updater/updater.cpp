/*
 * Turns a manifest into an offered release, and an offered release into a new executable on disk.
 * `check` fetches the manifest text and leaves the decision to read_manifest, which answers with
 * an Update, with none or with an error; `install` runs `check` itself, then takes the package
 * through download, signature check and replacement. These functions work on the Settings they are
 * given, and the only shared state is the configured copy behind `configure` and `settings`. Each
 * step returns at the first failure, so the order of steps in `install` decides what has been
 * touched by then.
 */
#include "updater/updater.h"

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "updater/fetch.h"
#include "updater/minisign.h"
#include "updater/version.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace updater {
namespace {

std::mutex settings_mutex;
std::optional<Settings> configured;  // guarded by settings_mutex

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again. `what` must not be empty: an empty text is found at any position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Returns the bare std::unexpected, which converts to whichever Result the calling reader returns.
auto invalid_manifest(std::string_view why) {
  return util::fail(fmt::format("the update manifest is not valid: {}", why));
}

// A text member; none when it is absent or null.
util::Result<std::optional<std::string>> optional_text(const util::Json& object,
                                                       std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return invalid_manifest(fmt::format("\"{}\" is not a text", key));
  return std::optional<std::string>(found->get<std::string>());
}

util::Result<Package> read_package(const util::Json& platforms, const std::string& platform) {
  // A manifest without "platforms" arrives here as a null value and gets the same answer as one
  // that lacks this platform. The test has to stay ahead of the lookup below, which reads a
  // constant object and cannot add a missing key.
  if (!platforms.is_object() || !platforms.contains(platform)) {
    return util::fail(
        fmt::format("no target found: the update manifest has no package for {}", platform));
  }
  const util::Json& entry = platforms[platform];
  if (!entry.is_object()) return invalid_manifest(fmt::format("\"{}\" is not an object", platform));
  auto url = optional_text(entry, "url");
  if (!url) return util::fail(url.error());
  auto signature = optional_text(entry, "signature");
  if (!signature) return util::fail(signature.error());
  if (!*url || !url->value().starts_with("https://")) {
    return invalid_manifest("the package's \"url\" is not an https address");
  }
  if (!*signature) return invalid_manifest("the package has no \"signature\"");
  auto signature_file = util::base64_decode(util::trim(**signature));
  if (!signature_file) return invalid_manifest("the package's \"signature\" is not base64");
  const auto size = entry.find("size");
  // Zero, a negative number, a fraction and a number in quotes are refused here, because `install`
  // uses this value as the download's byte limit.
  if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) {
    return invalid_manifest("the package has no \"size\" in bytes");
  }
  // The limit itself passes: 536870912 bytes are accepted, 536870913 are not.
  if (size->get<std::uint64_t>() > kMaxPackageBytes) {
    return invalid_manifest(fmt::format("the package announces {} bytes, more than the {} allowed",
                                        size->get<std::uint64_t>(), kMaxPackageBytes));
  }
  return Package{
      .url = **url, .signature = std::move(*signature_file), .size = size->get<std::uint64_t>()};
}

util::Result<std::optional<Update>> read_manifest(const std::string& text, const Settings& settings,
                                                  const Version& running) {
  util::Json manifest;
  try {
    manifest = util::Json::parse(text);
  } catch (const util::Json::exception& error) {
    return invalid_manifest(error.what());
  }
  if (!manifest.is_object()) return invalid_manifest("not a JSON object");
  auto version_text = optional_text(manifest, "version");
  if (!version_text) return util::fail(version_text.error());
  if (!*version_text) return invalid_manifest("no \"version\"");
  auto version = parse_version(**version_text);
  if (!version) return invalid_manifest(version.error().message());
  // Equal and older versions stop here, so a manifest never leads to a downgrade. With 1.9.22
  // running, "1.9.22+b2" gives none, while "1.10.0" goes on because 10 is greater than 9. The
  // members below are not looked at for such a manifest, so a mistake in them is reported only
  // when the version is newer.
  if (compare(*version, running) <= 0) return std::optional<Update>();

  auto notes = optional_text(manifest, "notes");
  if (!notes) return util::fail(notes.error());
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return util::fail(pub_date.error());
  const auto platforms = manifest.find("platforms");
  auto package =
      read_package(platforms == manifest.end() ? util::Json() : *platforms, settings.platform);
  if (!package) return util::fail(package.error());
  // `current_version` is rebuilt from the parsed numbers and so lacks build metadata; `version` is
  // the manifest's own text, metadata included.
  return Update{.current_version = running.text(),
                .version = **version_text,
                .notes = *notes,
                .pub_date = pub_date->value_or(""),
                .package = std::move(*package)};
}

// Whether the executable's folder takes a new file, asked before anything is downloaded.
util::Status check_replaceable(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  // The folder is asked, not the file, because renaming over a file needs write permission on the
  // folder that holds it.
  if (::access(folder.c_str(), W_OK) != 0) {
    return util::fail(fmt::format(
        "cannot replace {}: its folder is not writable by you ({}); update it the way it was "
        "installed",
        executable.string(), util::os_error_text(errno)));
  }
  return {};
}

util::Status replace_executable(const std::filesystem::path& executable, std::string_view bytes) {
  // Declared before the replacement so that it is destroyed after it: on failure the temporary
  // file is removed while the lock is still held.
  auto lock = util::lock_replacements_of(executable);
  // The mode is set outright, so the new file is executable whatever the old one's bits were. The
  // rename gives the name a new file, and the running process keeps the old one open.
  auto replacement = util::FileReplacement::begin(
      executable, {.fsync = true, .keep_permissions = false, .mode = 0755});
  // A failed `begin` is turned into a failed Status so that all three steps share the error
  // message below.
  auto written =
      replacement ? replacement->write(bytes) : util::Status(util::fail(replacement.error()));
  if (written) written = replacement->commit();
  if (!written) {
    return util::fail(
        fmt::format("cannot replace {}: {}", executable.string(), written.error().message()));
  }
  return {};
}

}  // namespace

std::string_view running_version() {
  return CRESK_VERSION;
}

Settings built_in_settings() {
  Settings settings{.current_version = std::string(running_version()),
                    .endpoint = CRESK_UPDATE_ENDPOINT,
                    .public_key = CRESK_UPDATE_PUBLIC_KEY};
#if defined(__x86_64__)
  settings.platform = "linux-x86_64";
#elif defined(__aarch64__)
  settings.platform = "linux-aarch64";
#else
  settings.platform = "linux-unknown";
#endif
  std::error_code error;
  // With the error_code overload a failed read leaves the path empty instead of throwing.
  settings.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return settings;
}

void configure(Settings settings) {
  std::lock_guard lock(settings_mutex);
  configured = std::move(settings);
}

Settings settings() {
  std::lock_guard lock(settings_mutex);
  // A copy leaves the lock, so a later `configure` does not change settings already in use. Until
  // one is configured, the built-in settings are put together anew on each call.
  return configured ? *configured : built_in_settings();
}

util::Result<std::optional<Update>> check(const Settings& settings) {
  // Parsed before the request, so an unreadable running version fails without touching the
  // network.
  auto running = parse_version(settings.current_version);
  if (!running) return util::fail(running.error());
  const std::string url =
      replace_all(settings.endpoint, kVersionPlaceholder, settings.current_version);
  auto manifest = fetch(url, {.max_bytes = kMaxManifestBytes, .ca_file = settings.ca_file});
  if (!manifest) return util::fail(manifest.error());
  return read_manifest(*manifest, settings, *running);
}

util::Result<std::string> release_notes_url(const Settings& settings, std::int64_t bust) {
  // The host part of the endpoint: its scheme, "://" and everything up to the path or query.
  const std::string& endpoint = settings.endpoint;
  const size_t scheme_end = endpoint.find("://");
  const size_t host_end =
      scheme_end == std::string::npos ? std::string::npos
                                      : endpoint.find_first_of("/?#", scheme_end + 3);
  const size_t host_length =
      host_end == std::string::npos ? endpoint.size() - scheme_end - 3 : host_end - scheme_end - 3;
  // The missing scheme is tested first because host_length, computed from npos, means nothing in
  // that case.
  if (scheme_end == std::string::npos || host_length == 0) {
    return util::fail(fmt::format("the update endpoint has no host: {}", endpoint));
  }
  return fmt::format("{}/cresk-desktop/RELEASES.md?bust={}", endpoint.substr(0, host_end), bust);
}

util::Result<std::string> release_notes(const Settings& settings, std::int64_t bust) {
  auto url = release_notes_url(settings, bust);
  if (!url) return util::fail(url.error());
  auto text = fetch(*url, {.max_bytes = kMaxManifestBytes, .ca_file = settings.ca_file});
  if (!text) return util::fail(text.error());
  return util::to_valid_utf8(*text);
}

util::Result<Update> install(const Settings& settings, const jobs::CancelToken& cancel) {
  // The key is decoded and parsed before any request, so a build with an unusable key fails at
  // once.
  auto key_file = util::base64_decode(util::trim(settings.public_key));
  if (!key_file) {
    return util::fail("the update public key is not a minisign public key (not base64)");
  }
  auto key = parse_public_key(*key_file);
  if (!key) return util::fail(key.error());

  // The manifest is fetched anew, so what gets installed is the offer of this moment, which may
  // differ from one shown earlier.
  auto offered = check(settings);
  if (!offered) return util::fail(offered.error());
  if (!*offered) return util::fail("No update available");
  Update update = std::move(**offered);
  if (auto writable = check_replaceable(settings.executable); !writable) {
    return util::fail(writable.error());
  }

  // Parsed ahead of the download, so a malformed signature does not cost a transfer.
  auto signature = parse_signature(update.package.signature);
  if (!signature) return util::fail(signature.error());
  // The whole package is held in memory. `cancel` is consulted only through this callback; once
  // the download has returned, a cancellation no longer stops the installation.
  auto package = fetch(update.package.url, {.max_bytes = update.package.size,
                                            .exact = true,
                                            .ca_file = settings.ca_file,
                                            .keep_going = [&] { return !cancel.cancelled(); }});
  if (!package) return util::fail(package.error());
  // Must stay between the download and the replacement: until here nothing has been written to
  // disk, and replace_executable puts the bytes in place at once.
  if (auto verified = verify(*key, *signature, *package); !verified) {
    return util::fail(verified.error());
  }
  if (auto replaced = replace_executable(settings.executable, *package); !replaced) {
    return util::fail(replaced.error());
  }
  return update;
}

}  // namespace updater
