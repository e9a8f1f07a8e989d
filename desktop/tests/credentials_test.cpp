#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "credentials/credentials.h"

namespace {

using credentials::Store;

// What every store promises: entries apart by service and account, replaced by a new write,
// gone after a removal, and any bytes kept as they are.
void expect_keeps_secrets(Store& store) {
  const std::string service = "CreskTest", other_service = "CreskTest FTP";
  ASSERT_TRUE(store.remove(service, "token"));
  ASSERT_TRUE(store.remove(service, "second"));
  ASSERT_TRUE(store.remove(other_service, "token"));

  auto absent = store.read(service, "token");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(store.write(service, "token", "first secret"));
  ASSERT_TRUE(store.write(service, "token", "bm9 – ünïcode ✓ \"quoted\""));
  ASSERT_TRUE(store.write(service, "second", "two"));
  ASSERT_TRUE(store.write(other_service, "token", "ftp"));
  EXPECT_EQ(store.read(service, "token").value(), "bm9 – ünïcode ✓ \"quoted\"");
  EXPECT_EQ(store.read(service, "second").value(), "two");
  EXPECT_EQ(store.read(other_service, "token").value(), "ftp");

  ASSERT_TRUE(store.remove(service, "token"));
  ASSERT_TRUE(store.remove(service, "token")) << "removing an absent entry succeeds";
  EXPECT_EQ(store.read(service, "token").value(), std::nullopt);
  EXPECT_EQ(store.read(service, "second").value(), "two");
  ASSERT_TRUE(store.remove(service, "second"));
  ASSERT_TRUE(store.remove(other_service, "token"));
}

TEST(MemoryStore, KeepsSecrets) {
  credentials::MemoryStore store;
  expect_keeps_secrets(store);
}

TEST(MemoryStore, UnreachableStoreFailsEveryCall) {
  credentials::MemoryStore store;
  ASSERT_TRUE(store.write("s", "a", "kept"));
  store.set_reachable(false);
  EXPECT_FALSE(store.read("s", "a"));
  EXPECT_FALSE(store.write("s", "a", "new"));
  EXPECT_FALSE(store.remove("s", "a"));
  store.set_reachable(true);
  EXPECT_EQ(store.read("s", "a").value(), "kept");
}

TEST(CredentialStore, TestsInstallTheirOwnStore) {
  auto memory = std::make_shared<credentials::MemoryStore>();
  credentials::use_store_for_testing(memory);
  ASSERT_TRUE(credentials::store().write("s", "a", "x"));
  EXPECT_EQ(memory->read("s", "a").value(), "x");
  credentials::use_store_for_testing(nullptr);
}

// Runs under scripts/with-keyring (a private session bus with GNOME Keyring); skipped elsewhere
// so that a developer's own keyring is never touched.
TEST(SecretServiceStore, KeepsSecretsInTheSessionKeyring) {
  if (!std::getenv("CRESK_TEST_KEYRING")) GTEST_SKIP() << "needs scripts/with-keyring";
  auto store = credentials::make_secret_service_store();
  expect_keeps_secrets(*store);
}

}  // namespace
