#include "app/commands.h"

namespace app {

void bind_shell_commands(CommandTable& table) { (void)table; }

}  // namespace app
