/*
 * Exercises error chains, base64, random keys, text repair and trimming, child processes, and file
 * replacement. The process tests run real shell commands, and the file tests work in a temporary
 * folder, looking at contents, permission bits and the number of directory entries left behind.
 * Fallible calls return a result that is tested before its value or error is read. The mask test
 * changes state shared by the whole process and puts it back at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/files.h"
#include "util/process.h"
#include "util/secret.h"
#include "util/text.h"

namespace {

using testing_support::TempDir;

TEST(Error, ShortFormIsTheOutermostMessageAndLongFormListsCauses) {
  util::Error bare("disk full");
  EXPECT_EQ(bare.message(), "disk full");
  EXPECT_EQ(bare.long_form(), "disk full");

  // Each context call wraps what came before, so the last one, "start", becomes the message and
  // the causes are numbered from the outside in.
  util::Error wrapped = util::Error("disk full").context("open catalogue").context("start");
  EXPECT_EQ(wrapped.message(), "start");
  EXPECT_EQ(wrapped.long_form(), "start\n\nCaused by:\n    0: open catalogue\n    1: disk full");
}

TEST(Text, Base64RoundTripsAndRefusesMalformedInput) {
  // Lengths 0 to 6 reach each remainder modulo 3, hence each amount of padding; the last case
  // holds a NUL and a byte above 0x7f.
  for (const std::string& bytes : std::vector<std::string>{
           "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto decoded = util::base64_decode(util::base64_encode(bytes));
    ASSERT_TRUE(decoded) << bytes;
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(util::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(util::base64_encode("fo"), "Zm8=");
  // Messages give the symbol's ASCII code and its offset from zero. "Z===" and "Zm9vY" leave one
  // symbol over, whose 6 bits can't fill a byte. In "Zm9=" the 9 stands for 61, binary 111101: two
  // bytes use 16 of the 18 bits, and the two left over must be zero, as they are in "Zm8=".
  const std::pair<std::string, std::string> bad[] = {
      {"Zm8", "Invalid padding"},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm8==", "Invalid padding"},
      {"Z===", "Invalid input length: 1"},
      {"Zm-_", "Invalid symbol 45, offset 2."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"=====", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vYg", "Invalid padding"},
      {"Zm9vYg=", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Zm=8", "Invalid symbol 61, offset 2."},
  };
  for (const auto& [text, error] : bad) {
    auto decoded = util::base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().message(), error) << text;
  }
}

TEST(Secret, KeysAreFreshHexAndCompareOnlyWhenWhole) {
  auto first = util::random_key();
  auto second = util::random_key();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(util::same_key(*first, *first));
  // An empty key, one a character short, one a character long, and a different key of the right
  // length.
  for (const std::string& given : {std::string(), first->substr(1), *first + "0", *second}) {
    EXPECT_FALSE(util::same_key(given, *first)) << given;
  }
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(util::to_valid_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(util::to_valid_utf8("caf\xe9.jpg"), "caf\xef\xbf\xbd.jpg");
  // An encoded surrogate is replaced byte by byte: three bytes in, three replacement characters
  // out.
  EXPECT_EQ(util::to_valid_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(util::to_valid_utf8("\xf0\x9f\x93\xb7"), "\xf0\x9f\x93\xb7");
}

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(util::trim("  a b \t\n"), "a b");
  // A no-break space in front and an ideographic space behind, both outside ASCII.
  EXPECT_EQ(util::trim("\xc2\xa0name\xe3\x80\x80"), "name");
  EXPECT_EQ(util::trim(" \t "), "");
}

TEST(Process, PassesEachArgumentAsOneWordAndCapturesBothStreams) {
  // After -c and the script, "sh" becomes $0, so "$@" starts at "a b". printf repeats its format
  // for each argument, and the bars show where one word ends.
  auto result = util::run_process(
      {"/bin/sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b", "$(x)", "-n"});
  // Exit status 3 still gives a result; an error is for a program that could not be started.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "a b|$(x)|-n|");
  EXPECT_EQ(result->err, "oops\n");
  EXPECT_FALSE(result->succeeded());
  EXPECT_EQ(result->status_text(), "exit status 3");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotStall) {
  // Both amounts exceed a usual pipe buffer of 64 KiB. A parent that read standard output to its
  // end before touching standard error would wait forever, as the child would be blocked writing
  // the second stream.
  auto result = util::run_process(
      {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out.size(), 300000u);
  EXPECT_EQ(result->err.size(), 300000u);
}

TEST(Process, AMissingProgramIsAStartFailure) {
  auto result = util::run_process({"/nonexistent/tool"});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("/nonexistent/tool"), std::string::npos);
}

TEST(Files, ReplaceKeepsPermissionsAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "photo.jpg";
  testing_support::write_file(target, "old");
  chmod(target.c_str(), 0600);
  ASSERT_TRUE(util::replace_file(target, "new bytes", {.fsync = true}));
  EXPECT_EQ(testing_support::read_file(target), "new bytes");
  struct stat info {};
  stat(target.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // One entry means that just the target remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The creation mask can only be read by setting it, which would hand other threads creating
// files at that moment (scan workers writing thumbnails) a mask of 0 — or leave it at 0.
TEST(Files, NewFilesFollowTheCreationMaskWhileManyThreadsWrite) {
  TempDir dir;
  // With this mask a new file gets 0666 & ~027 = 0640, the mode each writer expects below.
  const mode_t mask = umask(027);
  std::vector<std::thread> writers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread has four names of its own, so it both creates files and replaces them, and
        // no other thread touches the file it checks.
        const auto target = dir / (std::to_string(t) + "-" + std::to_string(i % 4));
        if (!util::replace_file(target, "bytes", {.keep_permissions = false})) ++wrong;
        struct stat info {};
        if (stat(target.c_str(), &info) != 0 || (info.st_mode & 0777) != 0640) ++wrong;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Restores the old mask and returns the one in force, which shows whether a writer left it
  // changed. It has to wait until the threads are joined.
  EXPECT_EQ(umask(mask), 027u);
  EXPECT_EQ(wrong, 0);
}

TEST(Files, ReplacementClearsWhatAKilledRunLeftAndDropsItsOwnOnFailure) {
  TempDir dir;
  const auto target = dir / "t.jpg";
  EXPECT_EQ(util::temporary_path_for(target), dir / ".t.jpg.bctmp");
  EXPECT_TRUE(util::is_temporary_name(util::temporary_path_for(target)));
  // A leftover under the very name the next replacement will use; it must neither block that
  // replacement nor end up in its content.
  testing_support::write_file(util::temporary_path_for(target), "torn half of an earlier write");
  testing_support::write_file(dir / "source", std::string(3 << 20, 's'));
  ASSERT_TRUE(util::replace_with_copy(target, dir / "source"));
  EXPECT_EQ(testing_support::read_file(target), std::string(3 << 20, 's'));
  EXPECT_FALSE(std::filesystem::exists(util::temporary_path_for(target)));

  // Dropped before the commit, or failing to read its source: the target stays as it was.
  {
    // Declared before the replacement and so destroyed after it: the temporary file is dropped
    // while the lock is still held. The block then ends, releasing the lock before the next
    // replacement of the same target.
    auto lock = util::lock_replacements_of(target);
    auto dropped = util::FileReplacement::begin(target);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("never seen"));
    EXPECT_TRUE(std::filesystem::exists(dropped->temporary()));
  }
  EXPECT_FALSE(util::replace_with_copy(target, dir / "no such source"));
  EXPECT_EQ(testing_support::read_file(target), std::string(3 << 20, 's'));
  // The target and "source"; neither failed attempt left its temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(Files, ReplaceIntoAMissingFolderFailsCleanly) {
  TempDir dir;
  auto result = util::replace_file(dir / "missing" / "x.jpg", "bytes");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("No such file"), std::string::npos);
  auto read = util::read_file(dir / "nothing");
  ASSERT_FALSE(read);
}

}  // namespace
