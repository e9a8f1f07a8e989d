#include "sources/sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "db/db.h"
#include "support/catalogue.h"

namespace {

namespace fs = std::filesystem;

TEST(Sources, AddListAndRefuse) {
  testing_support::TestCatalogue catalogue;
  EXPECT_TRUE(sources::list_all().value().empty());

  fs::path beta = catalogue.root() / "beta";
  fs::path alpha = catalogue.root() / "Alpha";
  fs::path link = catalogue.root() / "link";
  fs::create_directories(beta);
  fs::create_directories(alpha);
  fs::create_directory_symlink(beta, link);

  auto added = sources::add("beta", beta.string(), "local");
  ASSERT_TRUE(added) << added.error().message();
  util::OrderedJson json = *added;
  EXPECT_EQ(json["photo_count"], 0);
  EXPECT_EQ(json["active"], true);
  EXPECT_EQ(json["last_seen_at"], nullptr);
  EXPECT_EQ(json["online_now"], true);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "label", "root_path", "kind", "active", "last_seen_at",
                                      "created_at", "online_now", "photo_count"}));

  ASSERT_TRUE(sources::add("Alpha", alpha.string(), "nas"));
  ASSERT_TRUE(sources::add("alpha", link.string(), "weird kind"));
  ASSERT_TRUE(sources::add("beta again", beta.string() + "/", "usb"));  // another text: allowed

  auto twice = sources::add("dup", beta.string(), "local");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "insert source");
  EXPECT_FALSE(twice.error().causes().empty());

  for (const fs::path& bad : {catalogue.root() / "missing", catalogue.root() / "file.txt"}) {
    if (bad.filename() == "file.txt") testing_support::write_file(bad, "x");
    auto refused = sources::add("x", bad.string(), "local");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "path does not exist or is not a directory: " + bad.string());
  }

  auto listed = sources::list_all();
  ASSERT_TRUE(listed);
  std::vector<std::string> labels;
  for (const auto& source : *listed) labels.push_back(source.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "alpha", "beta", "beta again"}));
  EXPECT_EQ((*listed)[1].kind, "weird kind");
  EXPECT_EQ((*listed)[1].root_path, link.string());  // stored as the link's path

  // An unreachable folder stays listed, offline, and comes back online with its folder.
  fs::rename(alpha, catalogue.root() / "away");
  EXPECT_FALSE(sources::list_all().value()[0].online_now);
  fs::rename(catalogue.root() / "away", alpha);
  EXPECT_TRUE(sources::list_all().value()[0].online_now);
}

TEST(Sources, CountsVisiblePhotosAndRemovalCascades) {
  testing_support::TestCatalogue catalogue;
  fs::create_directories(catalogue.root() / "pics");
  auto source = sources::add("pics", (catalogue.root() / "pics").string(), "local");
  ASSERT_TRUE(source);
  {
    auto guard = db::conn();
    for (int i = 1; i <= 10; ++i) {
      ASSERT_TRUE(guard.execute(
          "INSERT INTO photos (id, sha256, source_id, relative_path, filename, hidden) "
          "VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
          {i, "h" + std::to_string(i), source->id, "p" + std::to_string(i) + ".jpg", i <= 3}));
    }
    ASSERT_TRUE(guard.execute_batch(
        "INSERT INTO collections (id, name, cover_photo_id) VALUES (1, 'c', 4);"
        "INSERT INTO collection_photos (collection_id, photo_id) VALUES (1, 4), (1, 5);"
        "INSERT INTO tearsheets (id, title) VALUES (1, 't');"
        "INSERT INTO tearsheet_photos (tearsheet_id, photo_id) VALUES (1, 4);"));
  }
  EXPECT_EQ(sources::list_all().value()[0].photo_count, 7);

  ASSERT_TRUE(sources::remove(source->id));
  ASSERT_TRUE(sources::remove(12345));  // unknown id: no error
  EXPECT_TRUE(sources::list_all().value().empty());
  auto guard = db::conn();
  auto state = guard.query_row(
      "SELECT (SELECT count(*) FROM photos), (SELECT count(*) FROM collection_photos),"
      " (SELECT count(*) FROM collections WHERE cover_photo_id IS NULL),"
      " (SELECT count(*) FROM tearsheet_photos WHERE photo_id IS NULL)",
      {}, [](db::Row& row) {
        return std::vector<std::int64_t>{row.integer(0), row.integer(1), row.integer(2),
                                         row.integer(3)};
      });
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (std::vector<std::int64_t>{0, 0, 1, 1}));
  EXPECT_TRUE(fs::is_directory(catalogue.root() / "pics"));
}

}  // namespace

namespace {

TEST(Sources, FolderTestsRunWithoutTheCatalogueLock) {
  testing_support::TestCatalogue catalogue;
  fs::create_directories(catalogue.root() / "share");
  ASSERT_TRUE(sources::add("share", (catalogue.root() / "share").string(), "nas"));
  // A folder test that needs the catalogue itself, as any other user would while a dead
  // network share keeps the test waiting: it must get the lock.
  bool lock_was_free = true;  // at every folder test
  std::shared_future<void> other_user_done;
  auto listed = sources::list_all([&](const std::string&) {
    auto done = std::make_shared<std::promise<void>>();
    other_user_done = done->get_future().share();
    std::thread([done] {
      { auto guard = db::conn(); }
      done->set_value();
    }).detach();
    lock_was_free &=
        other_user_done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    return false;
  });
  other_user_done.wait();  // the other user is finished with the catalogue either way
  EXPECT_TRUE(lock_was_free);
  ASSERT_TRUE(listed);
  EXPECT_FALSE((*listed)[0].online_now);
}

}  // namespace
