/*
 * Replaces the content of a remote FTP folder with a locally built site: build, optional copy of
 * the remote tree to a dated local folder, delete, upload. A step that fails returns before the
 * next one starts, which is what keeps the delete behind the backup. The tree walks recurse over
 * one open session, and its current folder is the state they share: they send bare names, enter a
 * folder with CWD and come back with CDUP, so a walk that succeeds ends in the folder where it
 * began.
 */
#include "site/publish.h"

#include <time.h>

#include <fmt/format.h>

#include "db/db.h"
#include "jobs/job.h"
#include "site/config.h"
#include "site/events.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"

namespace site {
namespace fs = std::filesystem;

namespace {

// The starting folder is depth 0, so depth 12 is still worked on and a call at depth 13 returns at
// once. The bound also ends the recursion when a folder link on the server leads back to one of
// its parents.
constexpr int kDeepestFolder = 12;  // levels below the remote site folder that are visited
constexpr std::string_view kBackupsFolderName = "site_backups";

// The name an NLST entry stands for: the part after its last "/". Empty for the entries that
// are no name of their own ("", ".", "..").
std::string entry_name(std::string_view entry) {
  // Servers may answer NLST with bare names or with paths: "img/a.jpg" and "a.jpg" both give
  // "a.jpg". An entry ending in "/" gives an empty name, which listed_names drops.
  const size_t slash = entry.rfind('/');
  if (slash != std::string_view::npos) entry.remove_prefix(slash + 1);
  if (entry == "." || entry == "..") return {};
  return std::string(entry);
}

// Builds the path used in messages; the server is sent the bare name. With an empty prefix "img"
// stays "img", and one level down "a.jpg" becomes "img/a.jpg".
std::string remote_path(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// A listing that fails counts as empty: some servers refuse to list an empty folder.
std::vector<std::string> listed_names(FtpSession& session) {
  auto listed = session.nlst();
  if (!listed) return {};
  // The names are collected in full before the caller acts on them, so the nested listings and
  // deletions that follow on the same session cannot disturb the loop over them.
  std::vector<std::string> names;
  for (const auto& entry : *listed) {
    if (std::string name = entry_name(entry); !name.empty()) names.push_back(std::move(name));
  }
  return names;
}

// Back up out of a folder just entered. Without it, whatever comes next would work in the
// wrong folder, so failing here stops the step.
util::Status leave_folder(FtpSession& session, const std::string& folder) {
  if (auto up = session.cdup(); !up) {
    return util::fail(
        fmt::format("could not leave the remote folder {}: {}", folder, up.error().message()));
  }
  return {};
}

// The backup folder for a backup starting now: "site_backups/%Y%m%d-%H%M%S" in local time, with
// "-2", "-3", … added when a backup of the same second exists, so none is ever written into.
fs::path new_backup_folder(const fs::path& catalogue_folder) {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  // The stamp takes 15 characters (8 for the date, the hyphen, 6 for the time) and the terminating
  // null, so 32 bytes are enough.
  char stamp[32];
  ::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const fs::path base = catalogue_folder / kBackupsFolderName / stamp;
  fs::path folder = base;
  std::error_code error;
  // Each round starts again from the base name, giving "-2" and then "-3", not "-2-3". If the
  // existence check itself fails, exists() returns false and the loop ends with the current
  // candidate; a folder that cannot be created is then reported by download.
  for (int n = 2; fs::exists(folder, error); ++n) {
    folder = base;
    folder += fmt::format("-{}", n);
  }
  return folder;
}

util::Status download(FtpSession& session, const fs::path& local, const jobs::Events& events,
                      int depth, const std::string& prefix) {
  // Success rather than an error, so the caller still steps back out of the folder it entered and
  // goes on with the next name. Nothing is created locally for such a folder.
  if (depth > kDeepestFolder) return {};
  std::error_code error;
  // Done before the listing, so an empty remote folder still gets a local counterpart. A folder
  // that already exists is not an error here.
  fs::create_directories(local, error);
  if (error) {
    return util::fail(
        fmt::format("could not create the backup folder {}: {}", local.string(), error.message()));
  }
  for (const auto& name : listed_names(session)) {
    const std::string remote = remote_path(prefix, name);
    // The listing gives names without types, so CWD serves as the test: a name that can be entered
    // is a folder, any other is handled as a file. Success also moves the session, which is why
    // this branch must end in leave_folder.
    if (session.cwd(name)) {
      if (auto inner = download(session, local / name, events, depth + 1, remote); !inner) {
        return inner;
      }
      if (auto up = leave_folder(session, remote); !up) return up;
      continue;
    }
    auto content = session.retr(name);
    if (!content) {
      util::log_line(
          fmt::format("backup: failed to fetch {}: {}", name, content.error().message()));
      return util::fail(
          fmt::format("Backup failed, nothing was deleted on the server: could not download {}: {}",
                      remote, content.error().message()));
    }
    const fs::path target = local / name;
    if (auto written = util::replace_file(target, *content); !written) {
      return util::fail(
          fmt::format("Backup failed, nothing was deleted on the server: could not write {}: {}",
                      target.string(), written.error().message()));
    }
    emit(events, "backup", fmt::format("Backed up {}", name));
  }
  return {};
}

// Works depth first: a folder is emptied, left, and then removed by name from its parent. The
// counter is shared by the whole recursion and counts files, not folders.
util::Status remove_content(FtpSession& session, const jobs::Events& events, std::uint64_t& removed,
                            int depth, const std::string& prefix) {
  if (depth > kDeepestFolder) return {};
  for (const auto& name : listed_names(session)) {
    const std::string remote = remote_path(prefix, name);
    if (session.cwd(name)) {
      if (auto inner = remove_content(session, events, removed, depth + 1, remote); !inner) {
        return inner;
      }
      // Must come before the RMD, which names the folder relative to its parent.
      if (auto up = leave_folder(session, remote); !up) return up;
      (void)session.rmd(name);  // a folder that stays (too deep, not empty) is no failure
      continue;
    }
    if (auto deleted = session.dele(name); !deleted) {
      util::log_line(
          fmt::format("clean: failed to delete {}: {}", name, deleted.error().message()));
      // The walk goes on after a file that stays; the RMD of the folder around it then fails too
      // and is ignored.
      continue;
    }
    ++removed;
    if (removed % 20 == 0) emit(events, "clean", fmt::format("Removed {} old files...", removed));
  }
  return {};
}

}  // namespace

// When no backup was taken, "backed_up_to" is still present as an empty string, so readers should
// test for emptiness rather than for a missing key.
util::OrderedJson to_json(const PublishReport& report) {
  util::OrderedJson j = util::OrderedJson::object();
  j["backed_up_to"] = report.backed_up_to;
  j["uploaded"] = report.uploaded;
  return j;
}

util::Status ftp_download_recursive(FtpSession& session, const fs::path& local,
                                    const jobs::Events& events, int depth) {
  return download(session, local, events, depth, "");
}

util::Status ftp_delete_recursive(FtpSession& session, const jobs::Events& events,
                                  std::uint64_t& removed, int depth) {
  return remove_content(session, events, removed, depth, "");
}

util::Status ftp_upload_recursive(FtpSession& session, const fs::path& local,
                                  const jobs::Events& events, std::uint64_t& uploaded) {
  std::error_code error;
  fs::directory_iterator entries(local, error);
  if (error) return util::fail(fmt::format("{}: {}", local.string(), error.message()));
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return util::fail(fmt::format("{}: {}", local.string(), error.message()));
    const fs::path path = entries->path();
    // This cleaned-up name is what the server sees; the local file is still opened through the
    // unchanged path, whose bytes need not be valid UTF-8.
    const std::string name = util::to_valid_utf8(path.filename().string());
    const bool is_folder = fs::is_directory(path, error);  // links followed
    if (error) return util::fail(fmt::format("{}: {}", path.string(), error.message()));
    if (is_folder) {
      (void)session.mkd(name);  // it may exist; entering it decides
      if (auto entered = session.cwd(name); !entered) {
        return util::fail(entered.error().context(fmt::format("cwd {}", name)));
      }
      if (auto inner = ftp_upload_recursive(session, path, events, uploaded); !inner) return inner;
      // Without the step back up, the remaining entries of this local folder would be stored
      // inside the subfolder.
      if (auto up = session.cdup(); !up) return up;
      continue;
    }
    auto content = util::read_file(path);
    if (!content) {
      return util::fail(fmt::format("{}: {}", path.string(), content.error().message()));
    }
    if (auto stored = session.stor(name, *content); !stored) {
      return util::fail(stored.error().context(fmt::format("upload {}", name)));
    }
    ++uploaded;
    // Reports at 5, 10, 15 and so on over the whole tree, and for an index.html at any level.
    if (uploaded % 5 == 0 || name == "index.html") {
      emit(events, "upload", fmt::format("Uploaded {} files...", uploaded));
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // folder were finished. This check tells a listing that broke off from a complete one.
  if (error) return util::fail(fmt::format("{}: {}", local.string(), error.message()));
  return {};
}

util::Result<PublishReport> publish_site(const jobs::Events& events, const BuildStep& build) {
  auto config = load_config();
  if (!config) return util::fail(config.error());
  const FtpConfig& ftp = config->ftp;
  // Settings are checked before the lock and the job, so a missing host neither waits for a
  // running build nor registers a job.
  if (ftp.host.empty()) return util::fail("FTP host not set — fill in the FTP details first.");

  // Declared before the job, so it is destroyed after it: on every return the job has ended by the
  // time the staging folder is released.
  const StagingLock held = staging_lock();
  jobs::Job job = jobs::registry().start(jobs::JobKind::site_publish);  // ends failed unless done
  emit(events, "build", "Building latest site before publish...");
  // An empty build step is allowed; the staging folder is then published as it stands, provided it
  // passes the index.html check below.
  if (build) {
    if (auto built = build(held, events); !built) return util::fail(built.error());
  }
  auto catalogue_folder = db::app_data_dir();
  if (!catalogue_folder) return util::fail(catalogue_folder.error());
  const fs::path staging = *catalogue_folder / kStagingFolderName;
  // Cleaning the server for a site that was never built would leave it empty.
  if (std::error_code error; !fs::is_regular_file(staging / "index.html", error)) {
    return util::fail(fmt::format("Nothing to publish: {} holds no built site. Build it first.",
                                  util::to_valid_utf8(staging.string())));
  }
  const bool in_subfolder = !ftp.remote_dir.empty() && ftp.remote_dir != "/";

  PublishReport report;
  if (config->backup_before_publish) {
    emit(events, "backup", "Connecting for backup...");
    // This picks a name without creating anything; the folder appears when the download starts, so
    // a failed connection or CWD leaves no empty backup behind.
    const fs::path backup_folder = new_backup_folder(*catalogue_folder);
    auto session = ftp_connect(ftp);
    if (!session) return util::fail(session.error());
    if (in_subfolder) {
      if (auto entered = session->cwd(ftp.remote_dir); !entered) {
        return util::fail(entered.error().context(fmt::format("cwd {}", ftp.remote_dir)));
      }
    }
    emit(events, "backup",
         fmt::format("Backing up current site to {}...",
                     util::to_valid_utf8(backup_folder.string())));
    if (auto saved = ftp_download_recursive(*session, backup_folder, events, 0); !saved) {
      return util::fail(saved.error());
    }
    (void)session->quit();
    // Set after the download has succeeded; the closing message relies on it being empty to say
    // that no backup was taken.
    report.backed_up_to = util::to_valid_utf8(backup_folder.string());
  } else {
    emit(events, "backup", "Backup skipped (unticked).");
  }

  emit(events, "clean", "Removing old site files...");
  // A new connection starts in the login folder again, so the remote site folder has to be entered
  // a second time. This session serves both the clean and the upload.
  auto session = ftp_connect(ftp);
  if (!session) return util::fail(session.error());
  if (in_subfolder) {
    if (auto entered = session->cwd(ftp.remote_dir); !entered) return util::fail(entered.error());
  }
  std::uint64_t removed = 0;
  if (auto cleaned = ftp_delete_recursive(*session, events, removed, 0); !cleaned) {
    return util::fail(cleaned.error());
  }
  emit(events, "clean", fmt::format("Removed {} old files.", removed));

  emit(events, "upload", "Uploading new build...");
  // No CWD is needed here: the clean returned successfully, so the session is back in the remote
  // site folder.
  if (auto uploaded = ftp_upload_recursive(*session, staging, events, report.uploaded); !uploaded) {
    return util::fail(uploaded.error());
  }
  (void)session->quit();

  emit(events, "done",
       report.backed_up_to.empty()
           ? fmt::format("Published {} files (no backup taken).", report.uploaded)
           : fmt::format("Published {} files. Backup saved locally.", report.uploaded));
  job.succeed();
  return report;
}

}  // namespace site
