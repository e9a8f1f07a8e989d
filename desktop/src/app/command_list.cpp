/*
 * Turns the compile-time command list into a run-time vector, keeping its order.
 */
#include "app/command_list.h"

namespace app {

std::vector<CommandSpec> all_command_specs() {
  std::vector<CommandSpec> specs;
  AllCommands::for_each([&specs]<Command C>() { specs.push_back(spec_of<C>()); });
  return specs;
}

}  // namespace app
