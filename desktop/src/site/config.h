// The portfolio website's settings: one record, `SiteConfig`, kept as compact JSON in the single
// row of the catalogue table `site_config`, so it travels with the catalogue. The FTP password is
// the exception: it lives in the system's credential store, and the stored JSON always carries
// an empty `password`.
//
// JSON form (stored text, command answer and command argument alike): an object with the
// fields' names as keys, written compact in field order. The reader is strict:
//   - an absent key takes the default record's value (key by key, nested `ftp` included);
//   - an unknown key is skipped and not kept;
//   - null is a value of the wrong type, never "absent";
//   - a key given twice is refused (only a JSON text can hold one twice);
//   - besides the object form, an array of the values in field order is accepted for
//     `SiteConfig` and `FtpConfig` (missing trailing values take their defaults, surplus values
//     are refused) and, with exactly three values, for `Social`;
//   - wrong JSON types, a `port` outside 0..65535 or not an integer, an id that is not an
//     integer in the signed 64-bit range, and a social link lacking one of its keys are refused.
// Nothing is checked beyond that: an empty template name or host is stored as given; the build
// and publishing refuse what they cannot use.
//
// Threads: `load_config` and `save_config` may be called from any thread; each holds the
// catalogue lock for its statements only, and the credential store is reached outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/ids.h"
#include "db/record.h"
#include "util/error.h"
#include "util/json.h"

namespace site {

struct Social {
  std::string name;  // the label shown
  std::string url;
  std::string icon;  // the name of the icon drawn for it

  bool operator==(const Social&) const = default;
  static constexpr auto fields() {
    return std::tuple{db::field("name", &Social::name), db::field("url", &Social::url),
                      db::field("icon", &Social::icon)};
  }
};

struct FtpConfig {
  std::string host;  // empty: publishing is not set up
  std::uint16_t port = 21;
  std::string username;
  std::string password;          // kept in the credential store, never in the catalogue
  std::string remote_dir = "/";  // "/" or empty: the folder the server logs the user into

  bool operator==(const FtpConfig&) const = default;
  static constexpr auto fields() {
    return std::tuple{db::field("host", &FtpConfig::host), db::field("port", &FtpConfig::port),
                      db::field("username", &FtpConfig::username),
                      db::field("password", &FtpConfig::password),
                      db::field("remote_dir", &FtpConfig::remote_dir)};
  }
};

struct SiteConfig {
  std::string template_name = "editorial";  // JSON key "template"
  std::string site_url;
  std::string site_title;
  std::string tagline;
  std::string photographer_name;
  std::string about_text;
  std::string portrait_path;
  std::string contact_email;
  std::string contact_phone;
  std::vector<Social> socials;
  std::string accent_color = "#F26B1F";
  std::string font_heading = "Playfair Display";
  std::string font_body = "Inter";
  bool show_captions = true;
  std::string watermark_text;
  std::vector<db::CollectionId> collection_ids;  // galleries, in gallery order
  FtpConfig ftp;
  bool backup_before_publish = true;

  bool operator==(const SiteConfig&) const = default;
  // The fields in JSON order: the writer and the reader (object and array form) both follow it.
  static constexpr auto fields() {
    return std::tuple{db::field("template", &SiteConfig::template_name),
                      db::field("site_url", &SiteConfig::site_url),
                      db::field("site_title", &SiteConfig::site_title),
                      db::field("tagline", &SiteConfig::tagline),
                      db::field("photographer_name", &SiteConfig::photographer_name),
                      db::field("about_text", &SiteConfig::about_text),
                      db::field("portrait_path", &SiteConfig::portrait_path),
                      db::field("contact_email", &SiteConfig::contact_email),
                      db::field("contact_phone", &SiteConfig::contact_phone),
                      db::field("socials", &SiteConfig::socials),
                      db::field("accent_color", &SiteConfig::accent_color),
                      db::field("font_heading", &SiteConfig::font_heading),
                      db::field("font_body", &SiteConfig::font_body),
                      db::field("show_captions", &SiteConfig::show_captions),
                      db::field("watermark_text", &SiteConfig::watermark_text),
                      db::field("collection_ids", &SiteConfig::collection_ids),
                      db::field("ftp", &SiteConfig::ftp),
                      db::field("backup_before_publish", &SiteConfig::backup_before_publish)};
  }
};

// The record in its JSON form, keys in field order, the password as it is in the record.
util::OrderedJson to_json(const SiteConfig& config);

// Reads a record from a JSON value by the rules above. The error is the reader's description
// of the first fault, naming the field ("`ftp.port`: invalid value: integer `70000`, expected
// an integer from 0 to 65535").
util::Result<SiteConfig> config_from_json(const util::Json& value);

// Reads a record from a JSON text; a text that is not JSON, or holds a key twice in one object,
// is refused too.
util::Result<SiteConfig> config_from_text(std::string_view text);

// The current record: the stored one, or the default record when none was saved or the stored
// text cannot be read (silently; the row stays until the next save). When the stored password
// is empty it is filled from the credential store (empty when there is none, or when the store
// cannot be reached; that is logged). Error: the table cannot be created (SQLite's text).
// A caller that does not log in (the build) asks without the password, so the credential store
// is not reached (and cannot ask the user to unlock it).
enum class Password { fill, leave_empty };
util::Result<SiteConfig> load_config(Password password = Password::fill);

// Replaces the stored record. The password goes to the credential store (an empty one removes
// the entry) and the catalogue gets the JSON with an empty `password`, in one upsert of row 1.
// Errors: the table cannot be created or written (SQLite's text; the stored row is unchanged);
// a password that the credential store refuses to keep ("the FTP password could not be kept in
// the system's credential store: {}"; nothing is stored then).
util::Status save_config(const SiteConfig& config);

}  // namespace site
