#include "app/command_table.h"

#include <stdexcept>

#include <fmt/format.h>

namespace app {

void CommandTable::bind(std::string_view name, Handler handler) {
  for (const CommandSpec& spec : all_command_specs()) {
    if (spec.name != name) continue;
    if (!rows_.emplace(std::string(name), Row{&spec, std::move(handler)}).second) {
      throw std::logic_error(fmt::format("command {} bound twice", name));
    }
    return;
  }
  throw std::logic_error(fmt::format("command {} is not declared", name));
}

const CommandTable::Row* CommandTable::find(std::string_view name) const {
  auto found = rows_.find(name);
  return found == rows_.end() ? nullptr : &found->second;
}

}  // namespace app
