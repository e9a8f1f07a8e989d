// Copies of catalogued photos' originals into a folder the user chose (the photo menu's
// Download). Nothing in the catalogue changes and the copies are not catalogued.
//
// Threads: runs on its caller's thread (a blocking-pool thread); two exports may run at once,
// into the same folder too: each copy is created exclusively (transfers/copy.h). The catalogue
// lock is held only while a photo's path is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/ids.h"
#include "util/error.h"
#include "util/json.h"

namespace transfers {

struct ExportReport {
  uint64_t copied = 0;
  uint64_t failed = 0;
};
void to_json(util::OrderedJson& json, const ExportReport& report);

// Copies each photo's original (in order; a repeated id is copied again) into `dest` under a
// free numbered name. An unknown photo or a missing original counts in `failed` silently; a
// failed copy counts too and writes "export copy failed {original}: {reason}" to standard
// error, leaving nothing behind. Error: "Not a folder: {dest}".
util::Result<ExportReport> export_photos(const std::vector<db::PhotoId>& photo_ids,
                                         const std::string& dest);

}  // namespace transfers
