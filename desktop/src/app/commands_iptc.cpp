// The IPTC editor's and caption editor's commands: saving a photo's fields, IPTC templates,
// caption preview and batch captioning.
#include "app/commands.h"
#include "captions/captions.h"

namespace app {

void bind_iptc_commands(CommandTable& table) {
  table.bind("save_iptc", [](CommandContext& c) -> Answer {
    auto saved = captions::save_iptc(c.args.integer("photoId"), c.args.text("iptcJson"));
    if (!saved) return util::fail(saved.error());
    return nullptr;
  });
  table.bind("list_iptc_templates", [](CommandContext&) -> Answer {
    auto templates = captions::list_iptc_templates();
    if (!templates) return util::fail(templates.error());
    return util::OrderedJson(*templates);
  });
  table.bind("save_iptc_template", [](CommandContext& c) -> Answer {
    auto saved = captions::save_iptc_template(c.args.text("name"), c.args.text("fieldsJson"));
    if (!saved) return util::fail(saved.error());
    return nullptr;
  });
  table.bind("delete_iptc_template", [](CommandContext& c) -> Answer {
    auto deleted = captions::delete_iptc_template(c.args.integer("id"));
    if (!deleted) return util::fail(deleted.error());
    return nullptr;
  });
  table.bind("caption_preview", [](CommandContext& c) -> Answer {
    auto resolved =
        captions::caption_preview(c.args.integer("photoId"), c.args.text("templateJson"));
    if (!resolved) return util::fail(resolved.error());
    return util::OrderedJson(*resolved);
  });
  table.bind("caption_apply", [](CommandContext& c) -> Answer {
    // The template is checked on the command's task, before any photo is touched.
    auto caption_template = captions::parse_caption_template(c.args.text("templateJson"));
    if (!caption_template) return util::fail(caption_template.error());
    return c.blocking([ids = c.args.integers("photoIds"),
                       caption_template = std::move(*caption_template),
                       overwrite = c.args.flag("overwrite")]() -> Answer {
      return util::OrderedJson(captions::caption_apply(ids, caption_template, overwrite));
    });
  });
}

}  // namespace app
