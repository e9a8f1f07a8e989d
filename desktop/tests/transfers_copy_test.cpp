/*
 * Checks how single files are copied into a folder: which free name they get, what is kept from
 * the source, and what is on disk after a refusal or a failed write. The tests that touch the disk
 * build a small tree in a TempDir, call the code in transfers and then look at the result with
 * plain file calls. The failed write is provoked in a forked child, which reports back through its
 * exit status.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "transfers/copy.h"
#include "transfers/export.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The number goes before the last dot, so "a.tar.gz" splits into "a.tar" and ".gz", while a
// leading dot as in ".profile" starts no extension. Zero means the plain name. Bytes that are not
// UTF-8 are not carried over: such a stem becomes "photo", such an extension is dropped.
TEST(NumberedName, FollowsTheStemAndExtensionRules) {
  struct Case {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"IMG_0001.JPG", 0, "IMG_0001.JPG"},
      {"IMG_0001.JPG", 1, "IMG_0001 (1).JPG"},
      {"IMG_0001.JPG", 2, "IMG_0001 (2).JPG"},
      {"a.tar.gz", 1, "a.tar (1).gz"},
      {"README", 1, "README (1)"},
      {".profile", 1, ".profile (1)"},
      {"foo.", 1, "foo (1)."},
      {"bad\xff.jpg", 3, "photo (3).jpg"},
      {"name.\xfe", 1, "name (1)"},
      {"x.JPG", 10, "x (10).JPG"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfers::numbered_name(c.name, c.n), c.expected) << c.name << " " << c.n;
  }
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(CopyIntoFolder, KeepsBytesModeTimesAndAttributes) {
  TempDir dir;
  const fs::path source = dir / "card/IMG_0001.JPG";
  std::string bytes(3 << 20, '\0');
  // i * 7 alone repeats after 256 bytes. The shift adds one more every 2048 bytes, so byte 0 is 0
  // and byte 2048 is 1, and neighbouring blocks that were swapped or written twice would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
  write_file(source, bytes);
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const struct timespec times[2] = {{1700000000, 123456789}, {1600000000, 987654321}};
  // Set after the content is written, since writing would move the modification time. The second
  // entry is the modification time, the one compared below.
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  // Some file systems refuse user attributes; the attribute is then left out of the checks.
  const bool has_xattr = ::setxattr(source.c_str(), "user.cresk", "v1", 2, 0) == 0;
  fs::create_directories(dir / "dest");

  auto copy = transfers::copy_into_folder(source, dir / "dest");
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(*copy, dir / "dest/IMG_0001.JPG");
  EXPECT_EQ(read_file(*copy), bytes);
  const struct stat copied = status_of(*copy);
  EXPECT_EQ(copied.st_mode & 07777, 0640u);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(copied.st_mtim.tv_nsec, 987654321);
  if (has_xattr) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(copy->c_str(), "user.cresk", value, sizeof value), 2);
    EXPECT_STREQ(value, "v1");
  }
}

TEST(CopyIntoFolder, NeverReplacesWhatIsThere) {
  TempDir dir;
  write_file(dir / "card/a/IMG.JPG", "new one");
  write_file(dir / "dest/IMG.JPG", "kept");
  // A dangling link in the way of the first number: followed it would create its target.
  fs::create_symlink(dir / "elsewhere/target.JPG", dir / "dest/IMG (1).JPG");

  auto copy = transfers::copy_into_folder(dir / "card/a/IMG.JPG", dir / "dest");
  ASSERT_TRUE(copy) << copy.error().message();
  // The plain name and number 1 are both taken, the latter by a link without a target, so 2 is the
  // first free one.
  EXPECT_EQ(copy->filename(), "IMG (2).JPG");
  EXPECT_EQ(read_file(dir / "dest/IMG.JPG"), "kept");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/target.JPG"));
  EXPECT_TRUE(fs::is_symlink(dir / "dest/IMG (1).JPG"));
}

TEST(CopyIntoFolder, RefusesWhatIsNotAFile) {
  TempDir dir;
  fs::create_directories(dir / "card/folder.JPG");
  EXPECT_FALSE(transfers::copy_into_folder(dir / "card/folder.JPG", dir.path()));
  EXPECT_FALSE(transfers::copy_into_folder(dir / "card/missing.JPG", dir.path()));
  EXPECT_FALSE(transfers::is_existing_file(dir / "card/folder.JPG"));
  write_file(dir / "f.jpg", "x");
  fs::create_symlink(dir / "f.jpg", dir / "link.jpg");
  EXPECT_TRUE(transfers::is_existing_file(dir / "link.jpg"));
}

// Runs `body` in a child process whose files may not grow past 64 KiB (writes past it fail
// with EFBIG), and answers the child's exit status.
int with_small_file_limit(const std::function<int()>& body) {
  // The limit cannot be raised again by an ordinary process, so it is set in a child and the test
  // process keeps its own.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {64 << 10, 64 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal answers 100 plus its number, 109 for signal 9, which stays apart
  // from the small codes of the bodies.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(CopyIntoFolder, AFailedCopyLeavesNothingBehind) {
  TempDir dir;
  write_file(dir / "card/BIG.JPG", std::string(1 << 20, 'x'));
  fs::create_directories(dir / "dest");
  const int status = with_small_file_limit([&] {
    auto copy = transfers::copy_into_folder(dir / "card/BIG.JPG", dir / "dest");
    // A gtest failure in the child would not reach the parent, so the outcome is coded: 0 for the
    // expected error, 1 for a copy that succeeded, 2 for another error.
    return copy ? 1 : copy.error().message() == "File too large (os error 27)" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::is_empty(dir / "dest"));
}

TEST(ExportPhotos, RefusesADestinationThatIsNotAFolder) {
  TempDir dir;
  write_file(dir / "file", "x");
  for (const std::string& dest :
       {(dir / "file").string(), (dir / "none").string(), std::string()}) {
    auto report = transfers::export_photos({}, dest);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message(), "Not a folder: " + dest);
  }
}

}  // namespace
