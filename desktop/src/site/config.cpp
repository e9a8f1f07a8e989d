/*
 * Loads and saves the website's settings as JSON in one database row, with the password held apart
 * in the credential store. Reading goes from the text, through a parser that refuses repeated
 * keys, to read_record, which walks the record's own field table and picks a read_value overload
 * by each member's type; nested records come back through read_record. The read_value overloads
 * change their target only on success, but read_record may leave it half filled, so its callers
 * hand it a scratch object. Errors carry a dotted path built on the way down.
 */
#include "site/config.h"

#include <limits>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "credentials/credentials.h"
#include "db/db.h"
#include "util/log.h"

namespace site {
namespace {

using util::Json;

// The CHECK keeps the table to at most one row, which the upsert below relies on to replace rather
// than add. Loading and saving both run this first, so neither needs the other to have gone
// before.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS site_config (id INTEGER PRIMARY KEY CHECK (id = 1), json TEXT "
    "NOT NULL)";
constexpr std::string_view kUpsert =
    "INSERT INTO site_config (id, json) VALUES (1, ?1)\n"
    "ON CONFLICT(id) DO UPDATE SET json = excluded.json";

// The credential store entry of the website's FTP login.
constexpr std::string_view kCredentialService = "Brivella Cresk website";
// Reading, writing and removing must use this same pair; changing either name leaves a password
// already kept out of reach.
constexpr std::string_view kCredentialAccount = "ftp-password";

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

std::string child_path(const std::string& path, std::string_view key) {
  // The outermost record has an empty path, so its fields stand without a leading dot: "ftp", then
  // "ftp.port". Array positions are joined the same way, as in "socials.2.url".
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

util::Error fault_at(const std::string& path, std::string message) {
  if (path.empty()) return util::Error(std::move(message));
  return util::Error(fmt::format("`{}`: {}", path, message));
}

util::Error wrong_type(const Json& value, const std::string& path, std::string_view expected) {
  return fault_at(path, fmt::format("invalid type: {}, expected {}",
                                    util::describe_json_value(value), expected));
}

util::Status read_text(const Json& value, const std::string& path, std::string& out) {
  if (!value.is_string()) return util::fail(wrong_type(value, path, "a string"));
  out = value.get<std::string>();
  return {};
}

util::Status read_flag(const Json& value, const std::string& path, bool& out) {
  if (!value.is_boolean()) return util::fail(wrong_type(value, path, "a boolean"));
  out = value.get<bool>();
  return {};
}

util::Status read_port(const Json& value, const std::string& path, std::uint16_t& out) {
  constexpr std::string_view kExpected = "an integer from 0 to 65535";
  if (!value.is_number_integer()) return util::fail(wrong_type(value, path, kExpected));
  // The JSON library keeps parsed non-negative integers as unsigned and negative ones as signed,
  // so each is compared in its own type: 70000 fails the first test, -1 the second. A number such
  // as 21.0 is a float and was refused above.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= 65535
                            : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 65535;
  if (!in_range) {
    return util::fail(fault_at(path, fmt::format("invalid value: {}, expected {}",
                                                 util::describe_json_value(value), kExpected)));
  }
  out = static_cast<std::uint16_t>(value.get<std::int64_t>());
  return {};
}

util::Status read_ids(const Json& value, const std::string& path,
                      std::vector<db::CollectionId>& out) {
  if (!value.is_array()) {
    return util::fail(wrong_type(value, path, "a sequence of 64-bit signed integers"));
  }
  std::vector<db::CollectionId> ids;
  for (size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    // is_number_integer is true for unsigned values too, so the upper bound is needed:
    // 9223372036854775808 is one past the signed limit and would otherwise turn into a negative
    // id.
    const bool is_id = element.is_number_unsigned()
                           ? element.get<std::uint64_t>() <=
                                 std::uint64_t(std::numeric_limits<std::int64_t>::max())
                           : element.is_number_integer();
    if (!is_id) {
      return util::fail(
          wrong_type(element, child_path(path, std::to_string(i)), "a 64-bit signed integer"));
    }
    ids.emplace_back(element.get<std::int64_t>());
  }
  out = std::move(ids);
  return {};
}

// Reading each type of field.
util::Status read_value(const Json& value, const std::string& path, std::string& out) {
  return read_text(value, path, out);
}
util::Status read_value(const Json& value, const std::string& path, bool& out) {
  return read_flag(value, path, out);
}
util::Status read_value(const Json& value, const std::string& path, std::uint16_t& out) {
  return read_port(value, path, out);
}
util::Status read_value(const Json& value, const std::string& path,
                        std::vector<db::CollectionId>& out) {
  return read_ids(value, path, out);
}
// Declared ahead of read_record because they call each other: it reads fields of these two types
// through them, and their bodies read each element or nested record through it.
util::Status read_value(const Json& value, const std::string& path, std::vector<Social>& out);
util::Status read_value(const Json& value, const std::string& path, FtpConfig& out);

// Calls `read(index, field)` for each field of the record's table in order, up to the first
// failure.
template <class Record, class Read>
util::Status each_field(Read&& read) {
  util::Status status;
  size_t index = 0;
  // The fold over && stops at the first false, so no later field is read and status keeps that
  // failure.
  std::apply(
      [&](const auto&... field) { (static_cast<bool>(status = read(index++, field)) && ...); },
      Record::fields());
  return status;
}

// Reads the object or array form of a record into `out`, which holds the defaults. With
// `every_key_required`, an absent key is refused and the array form must be complete.
template <class Record>
util::Status read_record(const Json& value, const std::string& path, bool every_key_required,
                         Record& out) {
  constexpr size_t kFieldCount = std::tuple_size_v<decltype(Record::fields())>;
  if (value.is_array()) {
    // FtpConfig has five fields: ["h", 2121] sets host and port and leaves three defaults, while
    // six values are refused. Social asks for every value, so two or four are refused.
    if (value.size() > kFieldCount || (every_key_required && value.size() != kFieldCount)) {
      return util::fail(
          fault_at(path, fmt::format("invalid length {}, expected {}{} values", value.size(),
                                     every_key_required ? "" : "at most ", kFieldCount)));
    }
    return each_field<Record>([&](size_t index, const auto& field) -> util::Status {
      if (index >= value.size()) return {};
      return read_value(value[index], child_path(path, field.name), out.*(field.member));
    });
  }
  if (!value.is_object()) return util::fail(wrong_type(value, path, "a map or a sequence"));
  // Driven by the table and not by the keys present, so unknown keys are never looked at and, of
  // several faults, the one earliest in field order is reported.
  return each_field<Record>([&](size_t, const auto& field) -> util::Status {
    auto found = value.find(std::string(field.name));
    if (found == value.end()) {
      if (every_key_required) {
        return util::fail(fault_at(path, fmt::format("missing field `{}`", field.name)));
      }
      return {};
    }
    return read_value(*found, child_path(path, field.name), out.*(field.member));
  });
}

util::Status read_value(const Json& value, const std::string& path, std::vector<Social>& out) {
  if (!value.is_array()) return util::fail(wrong_type(value, path, "a sequence"));
  std::vector<Social> socials(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (auto read = read_record(value[i], child_path(path, std::to_string(i)),
                                /*every_key_required=*/true, socials[i]);
        !read) {
      return read;
    }
  }
  out = std::move(socials);
  return {};
}

// An absent key of `ftp` takes the default record's value, whatever `out` held.
util::Status read_value(const Json& value, const std::string& path, FtpConfig& out) {
  FtpConfig ftp;
  if (auto read = read_record(value, path, /*every_key_required=*/false, ftp); !read) return read;
  out = std::move(ftp);
  return {};
}

// nlohmann keeps the last of two equal keys; the reader refuses them, so the parser tells.
class DuplicateKey : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// The credential store
// ---------------------------------------------------------------------------------------------

std::string stored_password() {
  // Three outcomes give two results: a kept password comes back as it is, while no entry and a
  // failed read both give an empty string, the failure after a log line.
  auto kept = credentials::store().read(kCredentialService, kCredentialAccount);
  if (!kept) {
    util::log_line(
        fmt::format("website settings: the FTP password could not be read from the "
                    "system's credential store: {}",
                    kept.error().message()));
    return {};
  }
  return kept->value_or(std::string());
}

util::Status keep_password(const std::string& password) {
  if (password.empty()) {
    // Nothing secret to keep: a store that cannot be reached does not stop the save.
    (void)credentials::store().remove(kCredentialService, kCredentialAccount);
    return {};
  }
  if (auto kept = credentials::store().write(kCredentialService, kCredentialAccount, password);
      !kept) {
    return util::fail(
        fmt::format("the FTP password could not be kept in the system's credential store: {}",
                    kept.error().message()));
  }
  return {};
}

}  // namespace

util::OrderedJson to_json(const SiteConfig& config) {
  return db::record_json(config);
}

util::Result<SiteConfig> config_from_json(const Json& value) {
  SiteConfig config;
  if (auto read = read_record(value, "", /*every_key_required=*/false, config); !read) {
    return util::fail(read.error());
  }
  return config;
}

util::Result<SiteConfig> config_from_text(std::string_view text) {
  // One set for each object still open, the innermost last. The same key in two different objects
  // is therefore accepted, such as `name` in two social links, while a second `port` inside one
  // `ftp` is refused.
  std::vector<std::set<std::string>> keys_by_object;
  const Json::parser_callback_t refuse_duplicates =
      [&keys_by_object](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
          case Json::parse_event_t::object_start:
            keys_by_object.emplace_back();
            break;
          case Json::parse_event_t::object_end:
            keys_by_object.pop_back();
            break;
          case Json::parse_event_t::key:
            if (!keys_by_object.back().insert(parsed.get<std::string>()).second) {
              // Throwing is how the callback ends the parse; returning false would merely drop the
              // value. The type is not a Json::exception, so its message reaches the caller
              // without the "not a JSON text" prefix.
              throw DuplicateKey(fmt::format("duplicate field `{}`", parsed.get<std::string>()));
            }
            break;
          default:
            break;
        }
        return true;
      };
  Json value;
  try {
    value = Json::parse(text, refuse_duplicates);
  } catch (const DuplicateKey& duplicate) {
    return util::fail(duplicate.what());
  } catch (const Json::exception& invalid) {
    return util::fail(fmt::format("not a JSON text: {}", invalid.what()));
  }
  return config_from_json(value);
}

util::Result<SiteConfig> load_config(Password password) {
  SiteConfig config;
  {
    // The block ends the guard's life before the credential store is asked, since that may wait on
    // the user and would hold the catalogue lock meanwhile.
    auto guard = db::conn();
    if (auto created = guard.execute(kCreateTable, {}); !created) {
      return util::fail(created.error());
    }
    auto stored = guard.query_row("SELECT json FROM site_config WHERE id = 1", {},
                                  [](db::Row& row) { return row.text(0); });
    if (stored) {
      if (auto read = config_from_text(*stored)) config = std::move(*read);
    }
  }
  if (password == Password::leave_empty) {
    config.ftp.password.clear();
  } else if (config.ftp.password.empty()) {
    config.ftp.password = stored_password();
  }
  return config;
}

util::Status save_config(const SiteConfig& config) {
  {
    // Run first so that a catalogue that cannot be used fails the save before the password in the
    // credential store is changed.
    auto guard = db::conn();
    if (auto created = guard.execute(kCreateTable, {}); !created) {
      return util::fail(created.error());
    }
  }
  // Done before the row is written, so a refused password leaves the old settings in place. No
  // guard is held during the call.
  if (auto kept = keep_password(config.ftp.password); !kept) return kept;
  // Cleared on a copy: the caller's record keeps its password, and the text made below has none.
  SiteConfig stored = config;
  stored.ftp.password.clear();
  const std::string text = to_json(stored).dump();
  auto guard = db::conn();
  if (auto written = guard.execute(kUpsert, {text}); !written) return util::fail(written.error());
  return {};
}

}  // namespace site
