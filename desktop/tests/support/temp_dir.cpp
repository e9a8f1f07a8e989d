/*
 * Each `TempDir` owns a uniquely named folder from construction to destruction, below
 * CRESK_TEST_TMP if that is set and the system's temporary folder otherwise. The free functions
 * write, read and list files in any folder. Writing throws on failure, while reading a missing
 * file quietly gives "".
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("CRESK_TEST_TMP");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root);
  // `mkdtemp` replaces the six X in place, so the string holds the real folder name only after the
  // call.
  std::string pattern = (root / "cresk-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are swallowed because an exception leaving a destructor would end the test program.
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows symlinks, so links are skipped to leave folders outside the
    // tree alone. A folder gets its rights before the iterator steps into it.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> paths_below(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  // A missing folder sets `ec` and gives the end iterator, so the loop body never runs.
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::end(it); ++it) {
    paths.push_back(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
  }
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace testing_support
