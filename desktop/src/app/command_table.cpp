/*
 * Words the refusal of an argument and keeps the bound command rows, which are looked up by exact
 * name.
 */
#include "app/command_table.h"

#include <stdexcept>

#include <fmt/format.h>

namespace app {

std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

void CommandTable::add(CommandSpec spec, Prepare prepare) {
  std::string name(spec.name);
  // emplace copies name into the key, so it is still whole for the message; on a duplicate the
  // first row stays.
  if (!rows_.emplace(name, Row{std::move(spec), std::move(prepare)}).second) {
    throw std::logic_error(fmt::format("command {} bound twice", name));
  }
}

const CommandTable::Row* CommandTable::find(std::string_view name) const {
  auto found = rows_.find(name);
  return found == rows_.end() ? nullptr : &found->second;
}

}  // namespace app
