// The Secret Service through libsecret's synchronous password calls. libsecret runs each call
// on its own main context, so these are safe on any thread and never spin the GTK main loop.
#include <libsecret/secret.h>

#include <memory>

#include "credentials/credentials.h"

namespace credentials {
namespace {

const SecretSchema* schema() {
  // Static because libsecret gets a pointer to it on each call. With SECRET_SCHEMA_NONE the schema
  // name is matched along with the attributes, so renaming it would hide entries already stored.
  // The null name ends the attribute list.
  static const SecretSchema kSchema = {"com.brivellacresk.Desktop.Credential",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes ownership of a GError and answers its text ("the Secret Service failed" without one).
util::Error error_from(GError* error, std::string_view what) {
  // With no GError the fallback text is used, giving for example "store in the keyring: the Secret
  // Service failed".
  std::string text(what);
  text += ": ";
  text += error && error->message ? error->message : "the Secret Service failed";
  if (error) g_error_free(error);
  return util::Error(std::move(text));
}

class SecretServiceStore final : public Store {
 public:
  util::Result<std::optional<std::string>> read(std::string_view service,
                                                std::string_view account) override {
    // libsecret expects null-terminated strings, which a string_view does not promise, hence the
    // copies.
    const std::string service_text(service), account_text(account);
    GError* error = nullptr;
    // Attributes are passed as name and value pairs closed by a nullptr; without that last
    // argument libsecret would read past the list.
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", service_text.c_str(),
                                    "account", account_text.c_str(), nullptr);
    if (error) {
      if (secret) secret_password_free(secret);
      return std::unexpected(error_from(error, "read from the keyring"));
    }
    // Null without an error means that no entry matched, which is a normal answer and not a
    // failure.
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret handed us
    return value;
  }

  util::Status write(std::string_view service, std::string_view account,
                     std::string_view secret) override {
    const std::string service_text(service), account_text(account), secret_text(secret);
    // The label is only for people looking at the keyring; lookups go by the schema and the two
    // attributes.
    const std::string label = "Brivella Cresk: " + service_text + " " + account_text;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr, &error,
        "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
    // `error_from` accepts a null error, so a false result without a GError is still reported as a
    // failure.
    if (!stored || error) return util::fail(error_from(error, "store in the keyring"));
    return {};
  }

  util::Status remove(std::string_view service, std::string_view account) override {
    const std::string service_text(service), account_text(account);
    GError* error = nullptr;
    // The boolean result is ignored on purpose: it is also false when nothing matched, and
    // removing an absent entry must succeed. Only the GError tells a real failure.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_text.c_str(),
                               "account", account_text.c_str(), nullptr);
    if (error) return util::fail(error_from(error, "remove from the keyring"));
    return {};
  }
};

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Answers a reference so that callers can replace the pointer itself; they must hold
// `store_mutex()` while they use it.
std::shared_ptr<Store>& installed_store() {
  static std::shared_ptr<Store> store;  // guarded by store_mutex()
  return store;
}

}  // namespace

std::unique_ptr<Store> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

// The Secret Service store is made on the first call, or on the first one after a nullptr was
// installed. The lock covers only choosing the store, not the caller's later use of the reference.
Store& store() {
  std::lock_guard lock(store_mutex());
  auto& current = installed_store();
  if (!current) current = make_secret_service_store();
  return *current;
}

void use_store_for_testing(std::shared_ptr<Store> store) {
  std::lock_guard lock(store_mutex());
  // Dropping the last owner of the previous store destroys it here, which ends references that
  // `store()` gave out earlier.
  installed_store() = std::move(store);
}

}  // namespace credentials
