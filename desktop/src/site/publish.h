// Publishing the website to the photographer's FTP host: build, back up what is on the server,
// clean the remote site folder, upload the staging folder.
//
// What it promises:
//   - No remote file is deleted unless the backup (when ticked) fetched it and wrote it to disk:
//     a file that cannot be downloaded or written stops the publish before the clean, with an
//     error naming it.
//   - The staging folder is held (site/staging.h) from the build to the end of the upload, so a
//     build or another publish waits instead of changing what is being uploaded.
//   - The FTP password appears in no event, log line, error text or file.
//   - Progress goes out as "site-progress" events (site/events.h) under the stages "build",
//     "backup", "clean", "upload" and "done"; per-file failures that do not stop the job are
//     written to standard error.
//
// The remote site folder is `ftp.remote_dir` unless that is empty or "/"; then it is the folder
// the server logs the user into. Folders deeper than 12 levels below it are neither backed up
// nor cleaned.
//
// Threads: runs on the calling thread (a worker of the blocking pool), one FTP request at a
// time; it is never cancelled part-way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "jobs/events.h"
#include "site/ftp.h"
#include "site/staging.h"
#include "util/error.h"
#include "util/json.h"

namespace site {

struct PublishReport {
  std::string backed_up_to;  // the local backup folder, empty when no backup was taken
  std::uint64_t uploaded = 0;
};

util::OrderedJson to_json(const PublishReport& report);

// How a publish builds the site first: the build of the application, run while the publish
// holds the staging folder. Tests may pass their own.
using BuildStep = std::function<util::Status(const StagingLock&, const jobs::Events&)>;

// Settings, build, backup, clean, upload, as the header says. Errors: the first failure's
// text ("FTP host not set — fill in the FTP details first.", "connect to {host}:{port}", "FTP
// login failed", "cwd {folder}", "upload {name}", a backup that could not be taken, …).
util::Result<PublishReport> publish_site(const jobs::Events& events, const BuildStep& build);

// The steps, each over an open session positioned in the folder to work on.

// Downloads the current remote folder into `local` (created with its parents) at `depth`.
// Error: a folder that cannot be created, a file that cannot be fetched or written (naming its
// path below the remote site folder), a folder that cannot be left again.
util::Status ftp_download_recursive(FtpSession& session, const std::filesystem::path& local,
                                    const jobs::Events& events, int depth);

// Deletes everything in the current remote folder, counting the files removed. A file or folder
// that cannot be removed is passed over (files with a line on standard error). Error only when
// it cannot get back out of a folder it entered: it then stops, since it no longer knows where
// it is.
util::Status ftp_delete_recursive(FtpSession& session, const jobs::Events& events,
                                  std::uint64_t& removed, int depth);

// Uploads the content of `local` into the current remote folder, counting the files stored.
// Errors: "cwd {name}", "upload {name}", the system's text for a local file or folder that
// cannot be read, the server's reply to a failed CDUP.
util::Status ftp_upload_recursive(FtpSession& session, const std::filesystem::path& local,
                                  const jobs::Events& events, std::uint64_t& uploaded);

}  // namespace site
