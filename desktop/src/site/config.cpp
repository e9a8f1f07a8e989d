#include "site/config.h"

#include <functional>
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

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS site_config (id INTEGER PRIMARY KEY CHECK (id = 1), json TEXT "
    "NOT NULL)";
constexpr std::string_view kUpsert =
    "INSERT INTO site_config (id, json) VALUES (1, ?1)\n"
    "ON CONFLICT(id) DO UPDATE SET json = excluded.json";

// The credential store entry of the website's FTP login.
constexpr std::string_view kCredentialService = "Brivella Cresk website";
constexpr std::string_view kCredentialAccount = "ftp-password";

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

std::string child_path(const std::string& path, std::string_view key) {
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

util::Status read_ids(const Json& value, const std::string& path, std::vector<std::int64_t>& out) {
  if (!value.is_array()) {
    return util::fail(wrong_type(value, path, "a sequence of 64-bit signed integers"));
  }
  std::vector<std::int64_t> ids;
  for (size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    const bool is_id = element.is_number_unsigned()
                           ? element.get<std::uint64_t>() <=
                                 std::uint64_t(std::numeric_limits<std::int64_t>::max())
                           : element.is_number_integer();
    if (!is_id) {
      return util::fail(
          wrong_type(element, child_path(path, std::to_string(i)), "a 64-bit signed integer"));
    }
    ids.push_back(element.get<std::int64_t>());
  }
  out = std::move(ids);
  return {};
}

// One field of a record: its key and how its value is read into the record.
template <class Record>
struct Field {
  std::string_view key;
  std::function<util::Status(const Json&, const std::string&, Record&)> read;
};

template <class Record>
Field<Record> text_field(std::string_view key, std::string Record::*member) {
  return {key, [member](const Json& v, const std::string& path, Record& r) {
            return read_text(v, path, r.*member);
          }};
}

template <class Record>
Field<Record> flag_field(std::string_view key, bool Record::*member) {
  return {key, [member](const Json& v, const std::string& path, Record& r) {
            return read_flag(v, path, r.*member);
          }};
}

// Reads the object or array form of a record into `out`, which holds the defaults. With
// `every_key_required`, an absent key is refused and the array form must be complete.
template <class Record>
util::Status read_record(const Json& value, const std::string& path,
                         const std::vector<Field<Record>>& fields, bool every_key_required,
                         Record& out) {
  if (value.is_array()) {
    if (value.size() > fields.size() || (every_key_required && value.size() != fields.size())) {
      return util::fail(
          fault_at(path, fmt::format("invalid length {}, expected {}{} values", value.size(),
                                     every_key_required ? "" : "at most ", fields.size())));
    }
    for (size_t i = 0; i < value.size(); ++i) {
      if (auto read = fields[i].read(value[i], child_path(path, fields[i].key), out); !read) {
        return read;
      }
    }
    return {};
  }
  if (!value.is_object()) return util::fail(wrong_type(value, path, "a map or a sequence"));
  for (const auto& field : fields) {
    auto found = value.find(std::string(field.key));
    if (found == value.end()) {
      if (every_key_required) {
        return util::fail(fault_at(path, fmt::format("missing field `{}`", field.key)));
      }
      continue;
    }
    if (auto read = field.read(*found, child_path(path, field.key), out); !read) return read;
  }
  return {};
}

const std::vector<Field<Social>>& social_fields() {
  static const std::vector<Field<Social>> fields{text_field("name", &Social::name),
                                                 text_field("url", &Social::url),
                                                 text_field("icon", &Social::icon)};
  return fields;
}

util::Status read_socials(const Json& value, const std::string& path, std::vector<Social>& out) {
  if (!value.is_array()) return util::fail(wrong_type(value, path, "a sequence"));
  std::vector<Social> socials(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (auto read = read_record(value[i], child_path(path, std::to_string(i)), social_fields(),
                                /*every_key_required=*/true, socials[i]);
        !read) {
      return read;
    }
  }
  out = std::move(socials);
  return {};
}

const std::vector<Field<FtpConfig>>& ftp_fields() {
  static const std::vector<Field<FtpConfig>> fields{
      text_field("host", &FtpConfig::host),
      {"port", [](const Json& v, const std::string& path,
                  FtpConfig& r) { return read_port(v, path, r.port); }},
      text_field("username", &FtpConfig::username),
      text_field("password", &FtpConfig::password),
      text_field("remote_dir", &FtpConfig::remote_dir),
  };
  return fields;
}

const std::vector<Field<SiteConfig>>& site_fields() {
  static const std::vector<Field<SiteConfig>> fields{
      text_field("template", &SiteConfig::template_name),
      text_field("site_url", &SiteConfig::site_url),
      text_field("site_title", &SiteConfig::site_title),
      text_field("tagline", &SiteConfig::tagline),
      text_field("photographer_name", &SiteConfig::photographer_name),
      text_field("about_text", &SiteConfig::about_text),
      text_field("portrait_path", &SiteConfig::portrait_path),
      text_field("contact_email", &SiteConfig::contact_email),
      text_field("contact_phone", &SiteConfig::contact_phone),
      {"socials", [](const Json& v, const std::string& path,
                     SiteConfig& r) { return read_socials(v, path, r.socials); }},
      text_field("accent_color", &SiteConfig::accent_color),
      text_field("font_heading", &SiteConfig::font_heading),
      text_field("font_body", &SiteConfig::font_body),
      flag_field("show_captions", &SiteConfig::show_captions),
      text_field("watermark_text", &SiteConfig::watermark_text),
      {"collection_ids", [](const Json& v, const std::string& path,
                            SiteConfig& r) { return read_ids(v, path, r.collection_ids); }},
      {"ftp",
       [](const Json& v, const std::string& path, SiteConfig& r) {
         FtpConfig ftp;
         if (auto read = read_record(v, path, ftp_fields(), false, ftp); !read) return read;
         r.ftp = std::move(ftp);
         return util::Status{};
       }},
      flag_field("backup_before_publish", &SiteConfig::backup_before_publish),
  };
  return fields;
}

// nlohmann keeps the last of two equal keys; the reader refuses them, so the parser tells.
class DuplicateKey : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// The credential store
// ---------------------------------------------------------------------------------------------

std::string stored_password() {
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

util::OrderedJson to_json(const SiteConfig& c) {
  util::OrderedJson socials = util::OrderedJson::array();
  for (const auto& s : c.socials) {
    socials.push_back(util::OrderedJson{{"name", s.name}, {"url", s.url}, {"icon", s.icon}});
  }
  util::OrderedJson ftp = util::OrderedJson::object();
  ftp["host"] = c.ftp.host;
  ftp["port"] = c.ftp.port;
  ftp["username"] = c.ftp.username;
  ftp["password"] = c.ftp.password;
  ftp["remote_dir"] = c.ftp.remote_dir;

  util::OrderedJson j = util::OrderedJson::object();
  j["template"] = c.template_name;
  j["site_url"] = c.site_url;
  j["site_title"] = c.site_title;
  j["tagline"] = c.tagline;
  j["photographer_name"] = c.photographer_name;
  j["about_text"] = c.about_text;
  j["portrait_path"] = c.portrait_path;
  j["contact_email"] = c.contact_email;
  j["contact_phone"] = c.contact_phone;
  j["socials"] = std::move(socials);
  j["accent_color"] = c.accent_color;
  j["font_heading"] = c.font_heading;
  j["font_body"] = c.font_body;
  j["show_captions"] = c.show_captions;
  j["watermark_text"] = c.watermark_text;
  j["collection_ids"] = c.collection_ids;
  j["ftp"] = std::move(ftp);
  j["backup_before_publish"] = c.backup_before_publish;
  return j;
}

util::Result<SiteConfig> config_from_json(const Json& value) {
  SiteConfig config;
  if (auto read = read_record(value, "", site_fields(), false, config); !read) {
    return util::fail(read.error());
  }
  return config;
}

util::Result<SiteConfig> config_from_text(std::string_view text) {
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
    auto guard = db::conn();
    if (auto created = guard.execute(kCreateTable, {}); !created) {
      return util::fail(created.error());
    }
  }
  if (auto kept = keep_password(config.ftp.password); !kept) return kept;
  SiteConfig stored = config;
  stored.ftp.password.clear();
  const std::string text = to_json(stored).dump();
  auto guard = db::conn();
  if (auto written = guard.execute(kUpsert, {text}); !written) return util::fail(written.error());
  return {};
}

}  // namespace site
