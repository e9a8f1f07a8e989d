// Updates of the application: is a newer release offered, and installing it.
//
// The release manifest (format in MANIFEST.md beside this file) is fetched over HTTPS from the
// update endpoint; a release is offered only when its version is newer than the running one
// and the manifest has a package for this platform. Installing checks again, downloads the
// package (capped at the size the manifest announces), verifies its minisign signature against
// the update public key, and replaces the executable: the new bytes go to a temporary file in
// the executable's folder, are flushed to disk, and are renamed over it. Whatever fails before
// that rename leaves the executable on disk, and so the running program, as it was. Restarting
// is the caller's (the application's restart service).
//
// Threads: `check` and `install` block on the network and may run on any thread, any number at
// once; each has its own connection. `configure` and `settings` may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/job.h"
#include "util/error.h"

namespace updater {

// Replaced in the endpoint by the running version before each request.
inline constexpr std::string_view kVersionPlaceholder = "{{current_version}}";

// The largest package and manifest accepted, whatever a manifest announces.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

struct Settings {
  std::string current_version;       // the running version, as semantic-version text
  std::string endpoint;              // https address of the manifest, with kVersionPlaceholder
  std::string public_key;            // base64 of the minisign public-key file
  std::string platform;              // the manifest's key for this build's packages
  std::filesystem::path executable;  // the file an update replaces
  std::filesystem::path ca_file;     // certificate authorities to trust instead of the system's
};

// The version of this build ("1.9.22"; a build setting, CRESK_VERSION).
std::string_view running_version();

// This build's settings: its version, the update endpoint and public key it was built with
// (CRESK_UPDATE_ENDPOINT, CRESK_UPDATE_PUBLIC_KEY), its platform ("linux-x86_64") and the
// running executable; the system's certificate authorities.
Settings built_in_settings();

// The settings `check` and `install` use from now on (start-up sets them once; tests point
// them at their own server). Until then, `built_in_settings()`.
void configure(Settings settings);
Settings settings();

struct Package {
  std::string url;
  std::string signature;  // the minisign signature file's text
  std::uint64_t size = 0;
};

struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::string pub_date;
  Package package;
};

// The update offered to this build, or none when the manifest's version is not newer. Errors:
// the fetch's (see fetch.h), "the update manifest is not valid: {why}", and "no target found:
// the update manifest has no package for {platform}".
util::Result<std::optional<Update>> check(const Settings& settings);

// Where the release notes live: "/cresk-desktop/RELEASES.md" on the endpoint's host, with the
// query "bust={bust}" so that no cache answers.
util::Result<std::string> release_notes_url(const Settings& settings, std::int64_t bust);

// The release notes (Markdown, shown by the page as text), fetched the way the manifest is
// (verified HTTPS, at most kMaxManifestBytes) from `release_notes_url`; invalid UTF-8 is
// replaced. Errors: the fetch's, and "the update endpoint has no host: {endpoint}".
util::Result<std::string> release_notes(const Settings& settings, std::int64_t bust);

// Checks again and installs what is offered; answers the update installed. Errors: those of
// `check`, "No update available", the download's, the signature's ("signature verification
// failed: …", minisign.h), and "cannot replace {executable}: {why}" when the executable's
// folder cannot be written. `cancel` is checked as the package arrives.
util::Result<Update> install(const Settings& settings, const jobs::CancelToken& cancel = {});

}  // namespace updater
