/*
 * Checks the folder picker's data: the drives on offer, the sub-folders of a folder with their
 * media counts, and the making of new folders. Drives are tested against a made-up set of places
 * and a hand-written mount table passed in as DriveAreas, so the result does not depend on the
 * machine, except in one test that uses the real places. Where the code keeps the file system's
 * own order, the expected list is built from directory_order rather than written out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "transfers/folders.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// The entries of a folder in the order the file system lists them.
std::vector<std::string> directory_order(const fs::path& folder) {
  // The order of a directory_iterator is unspecified. Tests that depend on it read it here and
  // rely on an unchanged folder being listed the same way twice.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(ListDrives, HomeRootThenVolumesThenMountPoints) {
  TempDir dir;
  fs::create_directories(dir / "media/ann/CARD A");
  fs::create_directories(dir / "media/ann/.hidden vol");
  write_file(dir / "media/ann/not-a-folder", "");
  fs::create_symlink("/", dir / "media/ann/root-link");
  fs::create_directories(dir / "mnt/backup disk");
  fs::create_directories(dir / "mnt/nas");
  const std::string mnt = (dir / "mnt").string();
  // The fifth field is the mount point, with a space written as \040. The lines cover a volume
  // already found through its folder, a mount that is itself a parent folder, one whose folder is
  // gone, and a line that cannot be parsed. None of these may add an entry, so "backup disk" and
  // "nas" are what the table contributes.
  write_file(dir / "mountinfo",
             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "30 22 8:17 / " +
                 (dir / "media/ann/CARD\\040A").string() +
                 " rw - vfat /dev/sdb1 rw\n"
                 "31 22 8:33 / " +
                 mnt +
                 "/backup\\040disk rw - ext4 /dev/sdc1 rw\n"
                 "32 22 0:50 / " +
                 mnt +
                 " rw - tmpfs tmpfs rw\n"
                 "33 22 0:51 / " +
                 mnt +
                 "/gone rw - tmpfs tmpfs rw\n"
                 "garbage\n"
                 "34 22 0:52 / " +
                 mnt + "/nas rw - nfs host:/x rw\n");

  // Neither home/ann nor run/media/ann is created: the home folder is listed all the same, while a
  // missing volume folder adds nothing.
  transfers::DriveAreas areas{.home = dir / "home/ann",
                              .volume_folders = {dir / "media/ann", dir / "run/media/ann"},
                              .mount_table = dir / "mountinfo",
                              .mount_parents = {dir / "media", dir / "mnt"}};
  std::vector<transfers::DriveInfo> expected = {{"Home", (dir / "home/ann").string(), false},
                                                {"/", "/", false}};
  for (const auto& name : directory_order(dir / "media/ann")) {
    // The plain file is left out. The hidden folder and the link to "/" stay in, as both lead to
    // folders.
    if (name == "not-a-folder") continue;
    expected.push_back({name, (dir / "media/ann" / name).string(), true});
  }
  expected.push_back({"backup disk", mnt + "/backup disk", true});
  expected.push_back({"nas", mnt + "/nas", true});
  EXPECT_EQ(transfers::list_drives(areas), expected);

  // With no home, no volume folder and no readable mount table, the root is still offered.
  areas.home.reset();
  areas.volume_folders = {dir / "missing"};
  areas.mount_table = dir / "no-table";
  EXPECT_EQ(transfers::list_drives(areas), (std::vector<transfers::DriveInfo>{{"/", "/", false}}));
}

TEST(ListDrives, RealAreasStartWithHomeAndRoot) {
  const auto drives = transfers::list_drives();
  ASSERT_GE(drives.size(), 2u);
  EXPECT_EQ(drives[0].label, "Home");
  EXPECT_EQ(drives[1].path, "/");
}

TEST(ListDirs, SubFoldersWithTheirCountsSortedByLowerCaseName) {
  TempDir dir;
  const fs::path top = dir / "top";
  for (const char* name : {"b", "A", "a", ".hidden", "Émile", "z"})
    fs::create_directories(top / name);
  write_file(top / "A/IMG_1.JPG", "x");
  write_file(top / "A/.IMG_2.JPG", "x");
  write_file(top / "A/notes.txt", "x");
  fs::create_directories(top / "A/more");
  // A hidden sub-folder is not listed itself, but it does make has_subdirs true for its parent.
  fs::create_directories(top / "b/.only-hidden");
  write_file(top / "one.jpg", "x");
  write_file(top / "two.MOV", "x");
  // Hidden files and links are not counted as media, so media_here is 2: one.jpg and two.MOV.
  write_file(top / "._three.jpg", "x");
  fs::create_symlink(top / "one.jpg", top / "link.jpg");
  fs::create_symlink(top / "A", top / "linked-folder");

  // The trailing slash comes back unchanged in "path", but it must not count as a level of its
  // own: the parent is still the folder above "top", and the sub-folder paths get no double slash.
  auto listing = transfers::list_dirs(top.string() + "/");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ((*listing)["path"], top.string() + "/");
  EXPECT_EQ((*listing)["parent"], dir.path().string());
  EXPECT_EQ((*listing)["media_here"], 2);
  std::vector<std::string> names;
  for (const auto& sub : (*listing)["dirs"]) names.push_back(sub["name"]);
  // "A" and "a" keep their directory order; "é" sorts after "z" by its UTF-8 bytes.
  std::vector<std::string> a_names;
  // Both names have the same lower-case key, so a stable sort leaves them as the directory gave
  // them.
  for (const auto& name : directory_order(top)) {
    if (name == "A" || name == "a") a_names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{a_names[0], a_names[1], "b", "z", "Émile"}));
  for (const auto& sub : (*listing)["dirs"]) {
    if (sub["name"] == "A") {
      // Comparing the whole dump also catches a field too many. The count is 1 because the dot
      // file and notes.txt do not qualify.
      EXPECT_EQ(sub.dump(), util::Json({{"has_subdirs", true},
                                        {"media_count", 1},
                                        {"name", "A"},
                                        {"path", (top / "A").string()}})
                                .dump());
    }
    if (sub["name"] == "b") {
      EXPECT_TRUE(sub["has_subdirs"].get<bool>());
    }
    if (sub["name"] == "z") {
      EXPECT_FALSE(sub["has_subdirs"].get<bool>());
    }
  }
  // The root has nothing above it, which is told by null rather than by an empty string.
  EXPECT_EQ(transfers::list_dirs("/").value()["parent"], nullptr);
}

TEST(ListDirs, Refusals) {
  TempDir dir;
  write_file(dir / "file.jpg", "x");
  EXPECT_EQ(transfers::list_dirs((dir / "file.jpg").string()).error().message(),
            "Not a folder: " + (dir / "file.jpg").string());
  EXPECT_EQ(transfers::list_dirs("").error().message(), "Not a folder: ");
  EXPECT_EQ(transfers::list_dirs((dir / "none").string()).error().message(),
            "Not a folder: " + (dir / "none").string());
}

// Surrounding blanks are cut, missing levels are made, and a folder that already exists is a
// success. A name that is blank after trimming makes the parent itself, and the answer then ends
// in a slash.
TEST(CreateDir, TrimsNestsAndAnswersThePath) {
  TempDir dir;
  const std::string parent = dir.path().string();
  EXPECT_EQ(transfers::create_dir(parent, "  New  ").value(), parent + "/New");
  EXPECT_TRUE(fs::is_directory(dir / "New"));
  EXPECT_EQ(transfers::create_dir(parent, "New").value(), parent + "/New");
  EXPECT_EQ(transfers::create_dir(parent, "x/y").value(), parent + "/x/y");
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_EQ(transfers::create_dir(parent + "/made", " ").value(), parent + "/made/");
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  write_file(dir / "file", "x");
  EXPECT_EQ(transfers::create_dir(parent + "/file", "sub").error().message(),
            "Not a directory (os error 20)");
}

}  // namespace
