#include <chrono>

#include "app/command_list.h"
#include "app/commands.h"
#include "jobs/job.h"
#include "updater/updater.h"

namespace app {

void bind_updater_commands(CommandTable& table) {
  // {available, current_version, version, body}: the offered update, or none with the running
  // version.
  table.bind<UpdaterCheck>([](const UpdaterCheck&) -> util::Result<util::OrderedJson> {
    const updater::Settings settings = updater::settings();
    auto offered = updater::check(settings);
    if (!offered) return util::fail(offered.error());
    util::OrderedJson info;
    info["available"] = offered->has_value();
    info["current_version"] = *offered ? (*offered)->current_version : settings.current_version;
    info["version"] = *offered ? (*offered)->version : "";
    info["body"] = *offered ? (*offered)->notes.value_or("") : "";
    return info;
  });
  // The release notes' Markdown from the update host, for the page to parse and show as text.
  table.bind<UpdaterReleaseNotes>(
      [](const UpdaterReleaseNotes&) -> util::Result<std::string> {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return updater::release_notes(
            updater::settings(), std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
      });
  // Checks anew (an earlier check's answer is never reused), installs, and restarts into the
  // new executable at once; the running program is untouched by any failure.
  table.bind<UpdaterInstall>([](const UpdaterInstall&, const CommandContext& c) -> util::Status {
    jobs::Job job = jobs::registry().start(jobs::JobKind::update);
    auto installed = updater::install(updater::settings(), job.token());
    if (!installed) {
      job.fail();
      return util::fail(installed.error());
    }
    job.succeed();
    c.handle.restart_after(std::chrono::milliseconds(0));
    return {};
  });
}

}  // namespace app
