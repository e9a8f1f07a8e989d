/*
 * Keeps secrets in a map keyed by the (service, account) pair. Each operation locks the mutex
 * first and then tests the reachable flag, so a switch made by `set_reachable` falls between
 * operations, never inside one.
 */
#include "credentials/credentials.h"

namespace credentials {
namespace {

util::Status unreachable() {
  return util::fail("the credential store is not reachable");
}

}  // namespace

util::Result<std::optional<std::string>> MemoryStore::read(std::string_view service,
                                                           std::string_view account) {
  std::lock_guard lock(mutex_);
  // Rewrapped because `unreachable` answers a Status, while this method's result carries a value.
  if (!reachable_) return std::unexpected(unreachable().error());
  auto found = items_.find({std::string(service), std::string(account)});
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

util::Status MemoryStore::write(std::string_view service, std::string_view account,
                                std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return unreachable();
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

util::Status MemoryStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (!reachable_) return unreachable();
  items_.erase({std::string(service), std::string(account)});
  return {};
}

// Entries stay in the map while the store is unreachable and can be read again afterwards.
void MemoryStore::set_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

}  // namespace credentials
