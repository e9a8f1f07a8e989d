// The page's files, embedded in the executable and served to the web view.
//
// Every file under the repository's `src/` folder (and the build's `vendor/` folder, served
// under "/vendor/") is compiled into the program as a GResource at build time. The lookup is
// read-only and thread-safe; nothing is read from disk at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The key of the embedded file a request path names: "/" names "/index.html"; a query or
// fragment is ignored. Answers nothing for a path that cannot name an embedded file (not
// starting with "/", holding "." or ".." segments, empty segments or a NUL byte).
std::optional<std::string> page_file_key(std::string_view request_path);

// The media type served for a file name, by its extension (case-insensitive);
// "application/octet-stream" for an unknown one.
std::string_view media_type_for(std::string_view file_name);

// The bytes of an embedded page file by key ("/index.html"), or nothing when there is none.
std::optional<std::string> page_file(std::string_view key);

// The bytes of one of the shell's own files (the bridge script, the icon) by name.
std::optional<std::string> shell_file(std::string_view name);

// Makes the embedded files known to GIO's resource lookup; safe to call more than once.
void register_embedded_files();

// GResource paths, for the GTK side that serves the bytes without copying them.
std::string page_resource_path(std::string_view key);
std::string shell_resource_path(std::string_view name);

}  // namespace shell
