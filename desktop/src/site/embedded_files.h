// Files compiled into the program at build time: the website's page designs, their shared
// style sheet, markup and script (under "templates/"), and the panorama viewer a published page
// loads beside it (under "pannellum/", copied from the page libraries). Read-only; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace site {

// The bytes of the embedded file `key` ("templates/mono.html"), or nothing when there is none.
// The bytes live as long as the program.
std::optional<std::string_view> embedded_file(std::string_view key);

}  // namespace site
