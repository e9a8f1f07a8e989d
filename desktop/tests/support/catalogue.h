// A fresh catalogue for one test: a temporary data folder (XDG_DATA_HOME points into it, so the
// default catalogue folder and the pointer file live there too) with the process's connection
// opened on it. The connection is closed and the folder removed when the test ends.
//
// Header-only so that only tests that link cresk_db pay for it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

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
#include "support/temp_dir.h"

namespace testing_support {

class TestCatalogue {
 public:
  TestCatalogue() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_xdg_ = old;
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    db::close_for_tests();
    auto opened = db::init();
    if (!opened) throw std::runtime_error("test catalogue: " + opened.error().long_form());
  }
  ~TestCatalogue() {
    db::close_for_tests();
    if (old_xdg_) {
      setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  TestCatalogue(const TestCatalogue&) = delete;
  TestCatalogue& operator=(const TestCatalogue&) = delete;

  // The temporary folder holding everything of this test (data folder and any extra files).
  const std::filesystem::path& root() const { return dir_.path(); }
  // The default catalogue folder: <root>/data/BrivellaCresk.
  std::filesystem::path default_folder() const { return dir_.path() / "data" / "BrivellaCresk"; }

 private:
  TempDir dir_;
  std::optional<std::string> old_xdg_;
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

// A photo row as tests need it: set what the test is about, the rest takes its default. An
// empty `sha256` becomes 64 hex digits of the id, an empty `filename` "photo-{id}.jpg" and an
// empty `relative_path` the file name.
struct TestPhoto {
  std::int64_t id = 0;
  std::int64_t source_id = 1;
  std::string sha256;
  std::string relative_path;
  std::string filename;
  std::optional<std::string> set_name;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> mime;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> taken_at;
  std::optional<std::string> iptc_json;
  bool thumb_ready = false;
  bool is_video = false;
  std::int64_t rating = 0;
  std::optional<std::string> color_label;
  std::optional<double> lat;
  std::optional<double> lon;
  bool is_360 = false;
  bool hidden = false;
  bool corrupt = false;

  static constexpr auto fields() {
    return std::tuple{db::field("id", &TestPhoto::id),
                      db::field("source_id", &TestPhoto::source_id),
                      db::field("sha256", &TestPhoto::sha256),
                      db::field("relative_path", &TestPhoto::relative_path),
                      db::field("filename", &TestPhoto::filename),
                      db::field("set_name", &TestPhoto::set_name),
                      db::field("size_bytes", &TestPhoto::size_bytes),
                      db::field("mime", &TestPhoto::mime),
                      db::field("width", &TestPhoto::width),
                      db::field("height", &TestPhoto::height),
                      db::field("taken_at", &TestPhoto::taken_at),
                      db::field("iptc_json", &TestPhoto::iptc_json),
                      db::field("thumb_ready", &TestPhoto::thumb_ready),
                      db::field("is_video", &TestPhoto::is_video),
                      db::field("rating", &TestPhoto::rating),
                      db::field("color_label", &TestPhoto::color_label),
                      db::field("lat", &TestPhoto::lat),
                      db::field("lon", &TestPhoto::lon),
                      db::field("is_360", &TestPhoto::is_360),
                      db::field("hidden", &TestPhoto::hidden),
                      db::field("corrupt", &TestPhoto::corrupt)};
  }
};

// Inserts the photos in one hold of the catalogue lock; a failed insert fails the test.
inline void insert_photos(const std::vector<TestPhoto>& photos) {
  auto guard = db::conn();
  const std::string sql = db::insert_statement<TestPhoto>("photos");
  for (TestPhoto photo : photos) {
    if (photo.sha256.empty()) photo.sha256 = fmt::format("{:064x}", photo.id);
    if (photo.filename.empty()) photo.filename = fmt::format("photo-{}.jpg", photo.id);
    if (photo.relative_path.empty()) photo.relative_path = photo.filename;
    auto inserted = guard.execute(sql, db::insert_params(photo));
    if (!inserted)
      ADD_FAILURE() << "insert photo " << photo.id << ": " << inserted.error().message();
  }
}

// Inserts a source with that root folder (need not exist) and answers its id.
inline std::int64_t insert_source(const std::string& root, const std::string& label = "card") {
  auto guard = db::conn();
  auto inserted =
      guard.execute("INSERT INTO sources (label, root_path) VALUES (?1, ?2)", {label, root});
  if (!inserted) ADD_FAILURE() << "insert source: " << inserted.error().message();
  return guard.last_insert_rowid();
}

}  // namespace testing_support
