#include <fmt/format.h>

#include "app/command_list.h"
#include "app/commands.h"
#include "shell/navigation.h"
#include "shell/opener.h"
#include "util/text.h"

namespace app {

void bind_shell_commands(CommandTable& table) {
  // Opens a web, mail or telephone address in the system's default application (a task: the
  // opener may take its time, the window must not wait for it). Any other text (a file path, file:,
  // javascript:, an option-like word) is refused: the page only ever opens such addresses, and
  // handing anything else to the desktop would let a crafted address start programs or open local
  // files.
  table.bind<OpenUrl>([](const OpenUrl& a) -> util::Status {
    if (!shell::is_external_address(a.url)) {
      return util::fail(
          fmt::format("cannot open \"{}\": only http, https, mailto and tel addresses are opened",
                      util::excerpt(a.url)));
    }
    return shell::open_with_default_app(a.url);
  });
}

}  // namespace app
