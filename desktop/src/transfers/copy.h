// Copies of users' files into a folder under a name that never replaces anything: the file's own
// name first, then "IMG_0001 (1).JPG", "IMG_0001 (2).JPG", … Ingest and export both copy this way.
//
// The target is created exclusively (O_EXCL), so a name another program or a concurrent copy
// took after we looked, or a dangling symbolic link lying in the way, moves the copy on to the
// next number instead of being overwritten. Because the target is ours alone from its creation,
// a copy that fails part-way removes it: nothing half-written is ever left for a later scan.
//
// Threads: every function may run on any thread, many at once. Nothing here touches the
// catalogue.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace transfers {

// The n-th candidate name for a copy of a file called `name` (n = 0: the name itself).
// The stem is the name without its last extension ("photo" when it is not valid UTF-8); the
// extension is the text after the last dot unless that dot comes first (".profile" has none),
// and is dropped when not valid UTF-8. "{stem} ({n})" without an extension, else
// "{stem} ({n}).{extension}"; "foo." gives "foo (1).".
std::string numbered_name(const std::filesystem::path& name, unsigned n);

// Whether `path` names an existing regular file, symbolic links followed.
bool is_existing_file(const std::filesystem::path& path);

// Copies the regular file `source` (links followed) into `folder` under the first free
// numbered name and answers the copy's path. Contents go as a copy-on-write clone where the
// file system allows it, else through the kernel's copy, else read and write; the permission
// bits, the access and modification times (to the nanosecond) and, where both file systems
// keep them, the extended attributes follow (an attribute that cannot be copied is skipped:
// a memory card has none). The data reaches the disk before the answer, since a card is often
// erased right after an ingest. Error: the system's text for the failure ("No space left on
// device (os error 28)"); the partly written target is then removed.
util::Result<std::filesystem::path> copy_into_folder(const std::filesystem::path& source,
                                                     const std::filesystem::path& folder);

}  // namespace transfers
