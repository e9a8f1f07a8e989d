// The updater against a real HTTPS update host on loopback (its certificate from a throwaway
// authority made with openssl) and packages signed by the real minisign tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "updater/minisign.h"
#include "updater/updater.h"
#include "updater/version.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Throws instead of asserting, so a failed tool also stops the constructor and the helpers that
// call it. The message carries the tool's output if it ran and failed, or the start error if it
// never ran.
void run(const std::vector<std::string>& argv) {
  auto ran = util::run_process(argv);
  if (!ran || !ran->succeeded()) {
    throw std::runtime_error(util::command_line_text(argv) + ": " +
                             (ran ? ran->out : ran.error().message()));
  }
}

struct KeyPair {
  fs::path secret;
  // The whole .pub file is encoded, its comment line included, not just the key line.
  std::string public_base64;  // as the update public key setting holds it
};

// -W makes a secret key without a password, so the later signing never waits for a prompt.
// minisign does not overwrite an existing secret key, so each name is used once per folder.
KeyPair make_key_pair(const fs::path& folder, const std::string& name) {
  const fs::path pub = folder / (name + ".pub");
  const fs::path secret = folder / (name + ".key");
  run({"minisign", "-G", "-W", "-p", pub.string(), "-s", secret.string()});
  return {secret, util::base64_encode(read_file(pub))};
}

// The update host and the keys, shared by every test of the file.
class UpdateHost {
 public:
  // The certificates and both key pairs are made before the server starts, because the server is
  // handed nothing but the folder. Its port and process id come back through files in that same
  // folder.
  UpdateHost() {
    fs::create_directories(www());
    const auto file = [&](const char* name) { return (dir_ / name).string(); };
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=Test update authority", "-keyout", file("ca.key"), "-out", file("ca.pem")});
    run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
         file("server.key"), "-out", file("server.csr")});
    // A client that connects to an IP address matches it against the subjectAltName, so the common
    // name alone would not do. The entry is given again through -extfile when the authority signs,
    // since the request carries no extensions.
    write_file(dir_ / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    run({"openssl", "x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey",
         file("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", file("san.ext"), "-out",
         file("server.pem")});
    update_key = make_key_pair(dir_.path(), "update");
    other_key = make_key_pair(dir_.path(), "other");

    // The start returns while the server is still coming up, so the constructor has to wait for a
    // sign of life before it can build any address.
    auto started = util::start_detached({"/usr/bin/python3", CRESK_UPDATE_SERVER, dir_.path()});
    if (!started) throw std::runtime_error("update server: " + started.error().message());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Only `port` is waited for, but `pid` is read straight after it. The server must therefore
    // have written both files in full by the time `port` appears, or stoi throws. The steady clock
    // keeps the 30 seconds right even if the system time is changed.
    while (!fs::exists(dir_ / "port")) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("no port");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(read_file(dir_ / "port"));
    pid_ = std::stoi(read_file(dir_ / "pid"));
  }
  // Runs before `dir_` is destroyed, so the server is told to stop while its folder still exists.
  // A process id of 0 would signal the whole process group of the tests, but a destructor runs
  // only after a completed constructor, which has read the real id.
  ~UpdateHost() { ::kill(pid_, SIGTERM); }

  fs::path www() const { return dir_ / "www"; }
  fs::path ca_file() const { return dir_ / "ca.pem"; }
  std::string url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // Reads the log afresh on each call. Publishing does not clear it, so it also holds the requests
  // of earlier tests in the suite: front() is the first of them all, back() the latest.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_ / "requests.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // Publishes `package` signed with `key` (legacy form when asked) and a manifest announcing
  // it; `edit` changes the manifest or the files before they are served.
  void publish(const std::string& version, const std::string& package, const KeyPair& key,
               bool legacy = false) {
    // Clears what the previous case served, such as a `package.cut`, so cases do not leak into
    // each other. fs::remove throws on a folder that is not empty, so a test that adds one under
    // www() must remove it itself.
    for (const auto& entry : fs::directory_iterator(www())) fs::remove(entry.path());
    write_file(www() / "package", package);
    // The signature is written outside www(), so the updater can get it only from the manifest.
    // The version also goes into the trusted comment, which the signature covers and one failure
    // case edits.
    std::vector<std::string> sign = {"minisign", "-S",
                                     "-s",       key.secret.string(),
                                     "-m",       (www() / "package").string(),
                                     "-x",       (dir_ / "package.minisig").string(),
                                     "-t",       "release " + version};
    // Position 2 is just after "-S", giving `minisign -S -l -s ...`. Without -l the tool signs a
    // hash of the package instead of its bytes.
    if (legacy) sign.insert(sign.begin() + 2, "-l");
    run(sign);
    // The platform key comes from the built-in settings, the same ones the tests start from, so
    // the entry is found on whatever platform the tests are built for. The size is the true length
    // of `package`; cases that need a mismatch change the served file afterwards.
    manifest = {{"version", version},
                {"notes", "Faster imports; fixed captions"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{updater::built_in_settings().platform,
                   {{"url", url("package")},
                    {"signature", util::base64_encode(read_file(dir_ / "package.minisig"))},
                    {"size", package.size()}}}}}};
    write_manifest();
  }
  // Kept apart from publish() so a test can change `manifest` and serve it again without signing
  // anew.
  void write_manifest() { write_file(www() / "latest.json", manifest.dump()); }
  std::string signature_file() const { return read_file(dir_ / "package.minisig"); }

  KeyPair update_key;
  KeyPair other_key;
  util::Json manifest;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = 0;
};

// One host serves the whole suite, since making keys and certificates and starting a server is
// slow. The install folder is an ordinary member, so each test gets its own with a fresh
// executable.
class UpdaterTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new UpdateHost(); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  void SetUp() override {
    fs::create_directories(install_dir_ / "bin");
    write_file(executable(), kInstalled);
    fs::permissions(executable(), fs::perms(0755));
  }

  fs::path executable() const { return install_dir_ / "bin" / "brivella-cresk-desktop"; }

  // `{{current_version}}` is left for the updater to fill in, here giving
  // `latest.json?bust=1.9.22`. The executable points into the test's folder, so an install never
  // touches the running test binary.
  updater::Settings settings() const {
    updater::Settings settings = updater::built_in_settings();
    settings.current_version = "1.9.22";
    settings.endpoint = host_->url("latest.json?bust={{current_version}}");
    settings.public_key = host_->update_key.public_base64;
    settings.ca_file = host_->ca_file();
    settings.executable = executable();
    return settings;
  }

  // The two scripts differ in content, so reading the executable back tells which build is in
  // place.
  static constexpr const char* kInstalled = "#!/bin/sh\necho installed build\n";
  static constexpr const char* kPackage = "#!/bin/sh\necho the new build\n";
  static UpdateHost* host_;
  TempDir install_dir_;
};
UpdateHost* UpdaterTest::host_ = nullptr;

TEST_F(UpdaterTest, OffersOnlyNewerVersionsAndInstallsThem) {
  struct Case {
    const char* announced;
    bool offered;
  };
  // 1.10.0 is newer than 1.9.22 only when parts compare as numbers; as text it would sort lower. A
  // pre-release comes before its own release, so 1.9.23-beta.1 is still newer than 1.9.22 while
  // 1.9.22-rc.1 is older.
  for (const Case& c :
       {Case{"1.9.23", true}, Case{"1.10.0", true}, Case{"1.9.22", false}, Case{"1.9.21", false},
        Case{"1.9.23-beta.1", true}, Case{"1.9.22-rc.1", false}}) {
    SCOPED_TRACE(c.announced);
    host_->publish(c.announced, kPackage, host_->update_key);
    // The answer has two layers: the outer one says whether the check worked, the inner one
    // whether there is an update. Having none is a success here but an error for install().
    auto offered = updater::check(settings());
    ASSERT_TRUE(offered) << offered.error().message();
    ASSERT_EQ(offered->has_value(), c.offered);
    if (!c.offered) {
      auto installed = updater::install(settings());
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().message(), "No update available");
      EXPECT_EQ(read_file(executable()), kInstalled);
      continue;
    }
    EXPECT_EQ((*offered)->current_version, "1.9.22");
    EXPECT_EQ((*offered)->version, c.announced);
    EXPECT_EQ((*offered)->notes, "Faster imports; fixed captions");
  }
  // The running version goes with every request.
  EXPECT_EQ(host_->requests().front(), "/latest.json?bust=1.9.22");

  // Both signature forms install: the executable is replaced whole and stays executable.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // The previous pass left the new build in place. Without this reset the second pass would find
    // the expected bytes even if nothing had been installed.
    write_file(executable(), kInstalled);
    host_->publish("1.9.23", kPackage, host_->update_key, legacy);
    auto installed = updater::install(settings());
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(installed->version, "1.9.23");
    EXPECT_EQ(read_file(executable()), kPackage);
    EXPECT_EQ(fs::status(executable()).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The list must hold the executable alone, which proves that no temporary or backup file stays
    // beside it.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(executable().parent_path())) {
      left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"brivella-cresk-desktop"});
  }
}

TEST_F(UpdaterTest, ManifestWithoutNotesGivesNone) {
  host_->publish("1.9.23", kPackage, host_->update_key);
  // publish() always writes notes, so they are taken out and the manifest is served again. A
  // missing key must give no value, not an empty text.
  host_->manifest.erase("notes");
  host_->write_manifest();
  auto offered = updater::check(settings());
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->notes, std::nullopt);
}

// Every failure answers what happened and leaves the installed executable as it was.
TEST_F(UpdaterTest, FailuresSayWhatHappenedAndInstallNothing) {
  // `prepare` sets what the host serves and `adjust` changes the updater's settings, so a case can
  // break either side alone. Both check() and install() run in every case, even when the check is
  // expected to fail.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void(updater::Settings&)> adjust;
    const char* check_error;    // "" when the check succeeds
    std::string install_error;  // a part of the install's error
  };
  const auto publish = [] { host_->publish("1.9.23", kPackage, host_->update_key); };
  const auto no_change = [](updater::Settings&) {};
  const std::vector<Case> cases = {
      {"no package for this platform",
       [&] {
         publish();
         // Moves the one entry under another platform's name. The manifest stays well formed, so
         // the error can only come from the lookup.
         host_->manifest["platforms"] = {{"windows-x86_64", host_->manifest["platforms"].front()}};
         host_->write_manifest();
       },
       no_change, "no target found: the update manifest has no package for", "no target found"},
      {"a flipped bit in the package",
       [&] {
         publish();
         std::string bytes = kPackage;
         // Byte 12 is the `h` of `echo`, after the 10 bytes of the first line; 0x68 ^ 0x04 is
         // 0x6c, an `l`. The length does not change, so the size check passes and only the
         // signature can catch it.
         bytes[12] ^= 0x04;
         write_file(host_->www() / "package", bytes);
       },
       no_change, "", "signature verification failed: the package does not match its signature"},
      {"a signature by another key", [] { host_->publish("1.9.23", kPackage, host_->other_key); },
       no_change, "", "signature verification failed: the package is signed with key"},
      {"an edited trusted comment",
       [&] {
         publish();
         std::string signature = host_->signature_file();
         // Only the copy of the signature in the manifest is edited; both texts are 14 characters
         // long. The package and its own signature still match, so the failure must come from the
         // second signature, which covers the trusted comment.
         const size_t at = signature.find("release 1.9.23");
         signature.replace(at, 14, "release 1.9.99");
         host_->manifest["platforms"].front()["signature"] = util::base64_encode(signature);
         host_->write_manifest();
       },
       no_change, "",
       "signature verification failed: the trusted comment does not match its signature"},
      {"a manifest that is not there",
       [] {
         for (const auto& entry : fs::directory_iterator(host_->www())) fs::remove(entry.path());
       },
       no_change,
       "the update server answered HTTP 404 for https://127.0.0.1:", "answered HTTP 404"},
      {"a package that is not there",
       [&] {
         publish();
         // The manifest is still served, so the check succeeds and the 404 first shows up in
         // install().
         fs::remove(host_->www() / "package");
       },
       no_change, "", "the update server answered HTTP 404 for https://127.0.0.1:"},
      {"a closed port", publish,
       [](updater::Settings& s) {
         s.endpoint = "https://127.0.0.1:1/latest.json?bust={{current_version}}";
       },
       "the request for https://127.0.0.1:1/latest.json?bust=1.9.22 failed: Couldn't connect",
       "Couldn't connect"},
      {"a certificate the program does not trust", publish,
       [](updater::Settings& s) { s.ca_file.clear(); }, "certificate", "certificate"},
      {"a plain http endpoint", publish,
       [](updater::Settings& s) {
         // Nothing listens on port 1, so a connection attempt would give a different error. The
         // expected one shows that the scheme is refused before connecting.
         s.endpoint = "http://127.0.0.1:1/latest.json?bust={{current_version}}";
       },
       "the update address must use https: http://127.0.0.1:1/latest.json?bust=1.9.22",
       "must use https"},
      {"a package larger than announced",
       [&] {
         publish();
         // 29 bytes were signed and announced, and 13 more are served, 42 in all. The error must
         // name the announced 29.
         write_file(host_->www() / "package", std::string(kPackage) + "and a payload");
       },
       no_change, "",
       "is larger than the " + std::to_string(std::string(kPackage).size()) + " bytes expected"},
      {"a download cut short",
       [&] {
         publish();
         // The package itself stays whole and correctly signed, so the error has to come from the
         // transfer. The next publish() removes this extra file.
         write_file(host_->www() / "package.cut", "10");
       },
       no_change, "", "was cut short"},
      {"a manifest that is not JSON",
       [] { write_file(host_->www() / "latest.json", "<html>maintenance</html>"); }, no_change,
       "the update manifest is not valid:", "the update manifest is not valid:"},
      {"a version that is not semantic",
       [&] {
         publish();
         // Valid JSON with two numbers where a semantic version needs three, so parsing succeeds
         // and the version check refuses it.
         host_->manifest["version"] = "2024.1";
         host_->write_manifest();
       },
       no_change, "the update manifest is not valid: \"2024.1\" is not a semantic version",
       "is not a semantic version"},
      {"an executable whose folder cannot be written", publish,
       [](updater::Settings& s) {
         // Root may write any folder that is not on a read-only or virtual file system.
         s.executable = ::geteuid() == 0 ? fs::path("/proc/version") : s.executable;
       },
       "", "cannot replace "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    updater::Settings s = settings();
    c.adjust(s);
    // The case is recognised by the start of its name, so renaming it means changing this text
    // too. Root is not held back by permission bits, so root gets a path under /proc instead.
    const bool read_only_folder = std::string(c.name).starts_with("an executable whose");
    if (read_only_folder && ::geteuid() != 0)
      fs::permissions(executable().parent_path(), fs::perms(0555));
    auto offered = updater::check(s);
    // Tests the first character, which is the terminator when the text is empty, meaning the check
    // must succeed and offer an update.
    if (*c.check_error) {
      ASSERT_FALSE(offered);
      EXPECT_NE(offered.error().message().find(c.check_error), std::string::npos)
          << offered.error().message();
    } else {
      ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error().message());
    }
    auto installed = updater::install(s);
    // Made writable again before the assertions on the install, so a failure in them does not
    // leave the folder read-only.
    if (read_only_folder && ::geteuid() != 0)
      fs::permissions(executable().parent_path(), fs::perms(0755));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find(c.install_error), std::string::npos)
        << installed.error().message();
    EXPECT_EQ(read_file(executable()), kInstalled);
    // One entry means the executable alone: a failed install leaves no partial download behind.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(executable().parent_path()), fs::directory_iterator()),
        1);
  }
}

// install() fetches the manifest again and does not rely on an earlier offer. Once the host
// announces 1.9.22, the running version, there is nothing to install.
TEST_F(UpdaterTest, ManifestWithdrawnAfterTheCheckInstallsNothing) {
  host_->publish("1.9.23", kPackage, host_->update_key);
  auto offered = updater::check(settings());
  ASSERT_TRUE(offered && *offered);
  host_->manifest["version"] = "1.9.22";
  host_->write_manifest();
  auto installed = updater::install(settings());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "No update available");
  EXPECT_EQ(read_file(executable()), kInstalled);
}

// The release notes come from the manifest's host under a fixed path, over the same verified
// HTTPS; what is not UTF-8 arrives replaced, and a host without notes answers its 404.
TEST_F(UpdaterTest, ReleaseNotesComeFromTheEndpointsHost) {
  updater::Settings local = settings();
  // The `nested/` part must not show up in the notes' address, which keeps only the host and port
  // of the endpoint.
  local.endpoint = host_->url("nested/latest.json?bust={{current_version}}");
  // Has to run before the folder is created below, while the host still has no notes to serve.
  auto missing = updater::release_notes(local, 42);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("HTTP 404"), std::string::npos)
      << missing.error().message();

  fs::create_directories(host_->www() / "cresk-desktop");
  write_file(host_->www() / "cresk-desktop" / "RELEASES.md",
             "## 1.9.23 - 2026-12-01\n<img src=x onerror=alert(1)>; caf\xc3\xa9 \xff\n");
  // The number is larger than 32 bits can hold and must reach the query unshortened.
  auto notes = updater::release_notes(local, 1765965600000);
  // Removed before the assertions, so a failure does not leave a filled folder that the next
  // publish() could not clear.
  fs::remove_all(host_->www() / "cresk-desktop");
  ASSERT_TRUE(notes) << notes.error().message();
  // The two bytes of the é are valid UTF-8 and stay, while the lone \xff becomes the three bytes
  // of U+FFFD. The markup comes through unchanged.
  EXPECT_EQ(*notes, "## 1.9.23 - 2026-12-01\n<img src=x onerror=alert(1)>; caf\xc3\xa9 \xef\xbf\xbd\n");
  EXPECT_EQ(host_->requests().back(), "/cresk-desktop/RELEASES.md?bust=1765965600000");

  struct Case {
    const char* endpoint;
    const char* url;  // "" when refused
  };
  // The port is kept while the endpoint's path and query are dropped: `:8443?x=1` becomes
  // `:8443/cresk-desktop/RELEASES.md?bust=7`. An address without a host or without a scheme is
  // refused.
  for (const Case& c : {
           Case{"https://updates.brivellacresk.app/cresk-desktop/latest.json?bust=1",
                "https://updates.brivellacresk.app/cresk-desktop/RELEASES.md?bust=7"},
           Case{"https://127.0.0.1:8443?x=1", "https://127.0.0.1:8443/cresk-desktop/RELEASES.md?bust=7"},
           Case{"https://", ""},
           Case{"updates.brivellacresk.app/latest.json", ""},
       }) {
    local.endpoint = c.endpoint;
    auto url = updater::release_notes_url(local, 7);
    EXPECT_EQ(url ? *url : std::string(), c.url) << c.endpoint;
  }
  // Plain http is refused as it is for the manifest.
  local.endpoint = "http://127.0.0.1:1/latest.json";
  auto plain = updater::release_notes(local, 7);
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message().find("must use https"), std::string::npos);
}

TEST(UpdaterVersion, OrdersAsSemanticVersions) {
  // Each step up covers a rule: a longer pre-release beats its own prefix, numbers come before
  // words, beta.2 before beta.11 by value, and a pre-release before its release.
  const std::vector<std::string> ascending = {
      "0.9.9",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
      "1.2.9",        "1.2.10",        "1.10.0",        "10.0.0"};
  for (size_t i = 0; i < ascending.size(); ++i) {
    // Compares every pair in both directions and each version with itself. The order of the
    // indexes is the expected answer: beta.2 at 4 against beta.11 at 5 must give less, and the
    // reverse greater.
    for (size_t j = 0; j < ascending.size(); ++j) {
      auto a = updater::parse_version(ascending[i]);
      auto b = updater::parse_version(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      EXPECT_EQ(updater::compare(*a, *b), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata after the plus sign takes no part in the order.
  EXPECT_EQ(
      updater::compare(*updater::parse_version("1.2.3+build.7"), *updater::parse_version("1.2.3")),
      std::strong_ordering::equal);
  // Covers missing and extra parts, leading zeros in a number or a numeric pre-release part, a
  // letter prefix, and nothing after `-` or `+`.
  for (const char* refused : {"1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01",
                              "", "1..3", "1.2.3+"}) {
    auto parsed = updater::parse_version(refused);
    ASSERT_FALSE(parsed) << refused;
    EXPECT_EQ(parsed.error().message(),
              "\"" + std::string(refused) + "\" is not a semantic version");
  }
}

TEST(UpdaterBuild, BuiltInPublicKeyIsAMinisignKey) {
  const updater::Settings settings = updater::built_in_settings();
  // 152 characters are 38 groups of four, so 112 to 114 bytes: enough for the comment line as well
  // as the key line, whose 42 bytes take 56 characters.
  EXPECT_EQ(settings.public_key.size(), 152u);
  auto file = util::base64_decode(settings.public_key);
  ASSERT_TRUE(file);
  auto key = updater::parse_public_key(*file);
  ASSERT_TRUE(key) << key.error().message();
  // The id parsed from the key bytes must also appear in the file's comment line, so the two lines
  // belong to the same key.
  EXPECT_NE(file->find(updater::key_id_text(key->id)), std::string::npos);
  EXPECT_TRUE(settings.endpoint.starts_with("https://"));
  EXPECT_TRUE(settings.endpoint.ends_with("/cresk-desktop/latest.json?bust={{current_version}}"));
}

}  // namespace
