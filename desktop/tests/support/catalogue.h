// A fresh catalogue for one test: a temporary data folder (XDG_DATA_HOME points into it, so the
// default catalogue folder and the pointer file live there too) with the process's connection
// opened on it. The connection is closed and the folder removed when the test ends.
//
// Header-only so that only tests that link cresk_db pay for it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/db.h"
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

}  // namespace testing_support
