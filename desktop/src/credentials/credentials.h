// Secrets the program keeps for the user (an account token, a server password), held in the
// desktop's credential store and never anywhere in plain text.
//
// A secret is filed under a service name and an account name ("BrivellaHub", "token"). The
// application uses the Secret Service of the user's session (GNOME Keyring, KWallet) through
// libsecret; tests use the in-memory store or a real Secret Service on a private session bus.
// There is deliberately no fallback to a file: when the Secret Service cannot be reached, a
// write fails and the caller tells the user so.
//
// Threads. Every store is safe to call from any thread at once. The Secret Service store makes
// blocking D-Bus calls, so callers on the UI thread should expect a short wait; it never runs a
// main loop of the caller's.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace credentials {

class Store {
 public:
  virtual ~Store() = default;

  // The secret filed under (service, account); none when there is no such entry.
  // Error: the store could not be reached or refused the read (its own words).
  virtual util::Result<std::optional<std::string>> read(std::string_view service,
                                                        std::string_view account) = 0;
  // Files the secret under (service, account), replacing an older one.
  // Error: the store could not be reached or refused to keep it.
  virtual util::Status write(std::string_view service, std::string_view account,
                             std::string_view secret) = 0;
  // Removes the entry; removing an absent entry succeeds.
  virtual util::Status remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the user's session, reached through libsecret. Entries carry the
// attributes "service" and "account" of our own schema, so no other program's item is read.
std::unique_ptr<Store> make_secret_service_store();

// Keeps secrets in this process's memory. `set_reachable(false)` makes every call fail as an
// unreachable Secret Service does.
class MemoryStore final : public Store {
 public:
  util::Result<std::optional<std::string>> read(std::string_view service,
                                                std::string_view account) override;
  util::Status write(std::string_view service, std::string_view account,
                     std::string_view secret) override;
  util::Status remove(std::string_view service, std::string_view account) override;

  void set_reachable(bool reachable);

 private:
  std::mutex mutex_;
  bool reachable_ = true;                                             // guarded by mutex_
  std::map<std::pair<std::string, std::string>, std::string> items_;  // guarded by mutex_
};

// The store the application's features use: the Secret Service unless a test installed
// another. The reference stays valid until the next `use_store_for_testing`.
Store& store();
// Replaces the process's store (nullptr: back to the Secret Service). Not safe while another
// thread uses the store.
void use_store_for_testing(std::shared_ptr<Store> store);

}  // namespace credentials
