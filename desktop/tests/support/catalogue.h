// A temporary data folder for one test (XDG_DATA_HOME points into it, so the default catalogue
// folder and the pointer file live there too), and a fresh catalogue opened in it.
//
// Header-only so that only tests that link cresk_db pay for it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "db/ids.h"
#include "db/record.h"
#include "photos/photos.h"
#include "support/temp_dir.h"

namespace testing_support {

// XDG_DATA_HOME pointing into a temporary folder for one test, with nothing opened: the
// process's connection is closed when it starts and when it ends, then the folder is removed.
class DataHome {
 public:
  DataHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_xdg_ = old;
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    db::close_for_tests();
  }
  ~DataHome() {
    db::close_for_tests();
    if (old_xdg_) {
      setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

  // The temporary folder holding everything of this test (data folder and any extra files).
  const std::filesystem::path& root() const { return dir_.path(); }
  // The default catalogue folder: <root>/data/BrivellaCresk.
  std::filesystem::path default_folder() const { return dir_.path() / "data" / "BrivellaCresk"; }

 private:
  TempDir dir_;
  std::optional<std::string> old_xdg_;
};

// A fresh catalogue for one test, opened by the process's connection in a `DataHome`.
class TestCatalogue : public DataHome {
 public:
  TestCatalogue() {
    auto opened = db::init();
    if (!opened) throw std::runtime_error("test catalogue: " + opened.error().long_form());
  }
};

// Typed ids from the plain numbers a test writes.
inline std::vector<db::PhotoId> photo_ids(std::initializer_list<std::int64_t> values) {
  std::vector<db::PhotoId> ids;
  for (std::int64_t value : values) ids.emplace_back(value);
  return ids;
}
template <class Id>
std::optional<Id> typed(std::optional<std::int64_t> value) {
  if (!value) return std::nullopt;
  return Id(*value);
}

// A photo row as tests write it: the catalogue's own photo record, inserted with the id and the
// hidden flag that the program leaves to the database. Set what the test is about, the rest
// takes its default. An empty `sha256` becomes 64 hex digits of the id, an empty `filename`
// "photo-{id}.jpg" and an empty `relative_path` the file name.
struct TestPhotoRow {
  static constexpr auto fields() {
    return std::tuple_cat(std::tuple{db::field("id", &photos::Photo::id),
                                     db::field("hidden", &photos::Photo::hidden)},
                          photos::Photo::fields());
  }
};

// Inserts the photos in one hold of the catalogue lock; a failed insert fails the test.
inline void insert_photos(const std::vector<photos::Photo>& photos) {
  auto guard = db::conn();
  const std::string sql = db::insert_statement<TestPhotoRow>("photos");
  for (photos::Photo photo : photos) {
    const std::int64_t id = photo.id.value();
    if (photo.sha256.empty()) photo.sha256 = fmt::format("{:064x}", id);
    if (photo.filename.empty()) photo.filename = fmt::format("photo-{}.jpg", id);
    if (photo.relative_path.empty()) photo.relative_path = photo.filename;
    auto inserted = guard.execute(sql, db::insert_params<TestPhotoRow>(photo));
    if (!inserted) ADD_FAILURE() << "insert photo " << id << ": " << inserted.error().message();
  }
}

// Photo list filters with what `set` sets, the rest absent.
inline photos::Filters filters_with(auto set) {
  photos::Filters filters;
  set(filters);
  return filters;
}

// Inserts a source with that root folder (need not exist) and answers its id.
inline std::int64_t insert_source(const std::string& root, const std::string& label = "card") {
  auto guard = db::conn();
  auto inserted =
      guard.execute("INSERT INTO sources (label, root_path) VALUES (?1, ?2)", {label, root});
  if (!inserted) ADD_FAILURE() << "insert source: " << inserted.error().message();
  return guard.last_insert_rowid();
}

// While it lives, a source's removal leaves the deletion of its photo rows for later, as the
// application's worker does, and counts the times it was asked to start it; the test deletes
// them by hand (`photos::finish_removals`).
class LaterRemovals {
 public:
  LaterRemovals() {
    photos::set_removal_runner([this] { ++started_; });
  }
  ~LaterRemovals() { photos::set_removal_runner({}); }
  LaterRemovals(const LaterRemovals&) = delete;
  LaterRemovals& operator=(const LaterRemovals&) = delete;

  int started() const { return started_.load(); }

 private:
  std::atomic<int> started_{0};
};

}  // namespace testing_support
