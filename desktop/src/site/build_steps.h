// The parts of the website build that depend on no settings record: slugs, the About
// paragraphs, the site's address and host, the pruning of stale exports and the mail script
// written beside the page.
//
// Threads: any; nothing here holds state.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace site {

// Lower-cased, ASCII letters and digits kept, each run of anything else one "-", no "-" at
// either end: "Sport 2024" -> "sport-2024", "Café Société!" -> "caf-soci-t", "***" -> "".
std::string slug_of(std::string_view name);
// The about text cut into paragraphs at blank lines (CR LF read as LF), each trimmed, empty
// ones dropped.
std::vector<std::string> about_paragraphs(std::string_view about_text);
// The site address trimmed of white space, then of every trailing "/".
std::string clean_site_url(std::string_view site_url);
// The host of a site address, lower-cased, without scheme, user, port or path; empty when
// there is none.
std::string site_host(std::string_view site_url);
// The mail script, with the owner's address, the site title and the site's host built in.
std::string contact_php(std::string_view contact_email, std::string_view site_title,
                        std::string_view site_url);

// Removes stale exports from images/ and thumbs/ of the staging folder: a folder named by a
// kept slug loses every entry not in its set; any other folder goes with all it holds; plain
// files directly inside images/ or thumbs/ stay. Failures are passed over.
void prune_exports(const std::filesystem::path& staging,
                   const std::map<std::string, std::set<std::string>>& kept);

}  // namespace site
