// The IPTC editor's and caption editor's commands: saving a photo's fields, IPTC templates,
// caption preview and batch captioning.
#include "app/command_list.h"
#include "app/commands.h"
#include "captions/captions.h"

namespace app {

void bind_iptc_commands(CommandTable& table) {
  table.bind<SaveIptc>(
      [](const SaveIptc& a) { return captions::save_iptc(a.photo_id, a.iptc_json); });
  table.bind<ListIptcTemplates>(
      [](const ListIptcTemplates&) { return captions::list_iptc_templates(); });
  table.bind<SaveIptcTemplate>([](const SaveIptcTemplate& a) {
    return captions::save_iptc_template(a.name, a.fields_json);
  });
  table.bind<DeleteIptcTemplate>(
      [](const DeleteIptcTemplate& a) { return captions::delete_iptc_template(a.id); });
  table.bind<CaptionPreview>([](const CaptionPreview& a) {
    return captions::caption_preview(a.photo_id, a.template_json);
  });
  table.bind<CaptionApply>([](const CaptionApply& a) -> util::Result<captions::CaptionReport> {
    // The template is checked before any photo is touched.
    auto caption_template = captions::parse_caption_template(a.template_json);
    if (!caption_template) return util::fail(caption_template.error());
    return captions::caption_apply(a.photo_ids, *caption_template, a.overwrite);
  });
}

}  // namespace app
