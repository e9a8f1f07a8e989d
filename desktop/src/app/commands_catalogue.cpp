// The catalogue store's commands: sources, photos, sets, collections, tearsheets and the
// catalogue's location. Each decodes nothing itself (the router has), calls its module and
// answers the record.
#include <chrono>

#include "app/commands.h"
#include "collections/collections.h"
#include "db/db.h"
#include "db/location.h"
#include "photos/photos.h"
#include "sources/sources.h"
#include "tearsheets/tearsheets.h"
#include "util/text.h"

namespace app {
namespace {

constexpr std::chrono::milliseconds kRestartDelay{400};

template <class T>
Answer answer(util::Result<T> result) {
  if (!result) return util::fail(result.error());
  return util::OrderedJson(*result);
}

Answer answer_null(const util::Status& status) {
  if (!status) return util::fail(status.error());
  return nullptr;
}

photos::Filters filters_of(const Args& a) {
  photos::Filters f;
  f.source_id = a.optional_integer("sourceId");
  f.set_name = a.optional_text("setName");
  f.query = a.optional_text("query");
  f.date_from = a.optional_text("dateFrom");
  f.date_to = a.optional_text("dateTo");
  f.file_type = a.optional_text("fileType");
  f.collection_id = a.optional_integer("collectionId");
  f.min_rating = a.optional_integer("minRating");
  f.color_label = a.optional_text("colorLabel");
  f.has_360 = a.optional_text("has360");
  f.hidden = a.optional_text("hidden");
  return f;
}

void bind_photo_commands(CommandTable& table) {
  table.bind("list_sources", [](CommandContext&) -> Answer { return answer(sources::list_all()); });
  table.bind("add_source", [](CommandContext& c) -> Answer {
    std::string kind = c.args.text("kind");
    if (kind.empty()) kind = "local";
    return answer(sources::add(c.args.text("label"), c.args.text("rootPath"), kind));
  });
  table.bind("remove_source", [](CommandContext& c) -> Answer {
    return answer_null(sources::remove(c.args.integer("id")));
  });
  table.bind("list_photos", [](CommandContext& c) -> Answer {
    return answer(photos::list(filters_of(c.args), c.args.optional_text("sort"),
                               c.args.optional_integer("limit").value_or(500),
                               c.args.optional_integer("offset").value_or(0)));
  });
  table.bind("count_photos",
             [](CommandContext& c) -> Answer { return answer(photos::count(filters_of(c.args))); });
  table.bind("photo_by_id", [](CommandContext& c) -> Answer {
    return answer(photos::by_id(c.args.integer("photoId")));
  });
  table.bind("search_facets", [](CommandContext& c) -> Answer {
    return answer(photos::search_facets(c.args.text("query")));
  });
  table.bind("list_sets", [](CommandContext& c) -> Answer {
    return answer(photos::sets_for_source(c.args.integer("sourceId")));
  });
  table.bind("list_gps_photos", [](CommandContext& c) -> Answer {
    return answer(photos::list_gps(c.args.optional_integer("sourceId"),
                                   c.args.optional_integer("collectionId")));
  });
  table.bind("set_photos_hidden", [](CommandContext& c) -> Answer {
    return answer(photos::set_hidden(c.args.integers("photoIds"), c.args.flag("hidden")));
  });
}

void bind_collection_commands(CommandTable& table) {
  table.bind("list_collections",
             [](CommandContext&) -> Answer { return answer(collections::list_all()); });
  table.bind("create_collection", [](CommandContext& c) -> Answer {
    return answer(collections::create(c.args.text("name")));
  });
  table.bind("rename_collection", [](CommandContext& c) -> Answer {
    return answer_null(collections::rename(c.args.integer("id"), c.args.text("name")));
  });
  table.bind("delete_collection", [](CommandContext& c) -> Answer {
    return answer_null(collections::remove(c.args.integer("id")));
  });
  table.bind("set_collection_cover", [](CommandContext& c) -> Answer {
    return answer_null(
        collections::set_cover(c.args.integer("collectionId"), c.args.optional_integer("photoId")));
  });
  table.bind("set_collection_cover_focus", [](CommandContext& c) -> Answer {
    return answer_null(
        collections::set_cover_focus(c.args.integer("collectionId"), c.args.number("focus")));
  });
  table.bind("add_photos_to_collection", [](CommandContext& c) -> Answer {
    return answer(
        collections::add_photos(c.args.integer("collectionId"), c.args.integers("photoIds")));
  });
  table.bind("remove_photos_from_collection", [](CommandContext& c) -> Answer {
    return answer(
        collections::remove_photos(c.args.integer("collectionId"), c.args.integers("photoIds")));
  });
}

void bind_tearsheet_commands(CommandTable& table) {
  table.bind("tearsheet_list",
             [](CommandContext&) -> Answer { return answer(tearsheets::list()); });
  table.bind("tearsheet_items", [](CommandContext& c) -> Answer {
    return answer(tearsheets::items(c.args.integer("id")));
  });
  table.bind("tearsheet_create", [](CommandContext& c) -> Answer {
    return answer(tearsheets::create({.kind = c.args.text("kind"),
                                      .title = c.args.text("title"),
                                      .publication = c.args.optional_text("publication"),
                                      .published_at = c.args.optional_text("publishedAt"),
                                      .url = c.args.optional_text("url"),
                                      .fee = c.args.optional_number("fee"),
                                      .currency = c.args.optional_text("currency"),
                                      .notes = c.args.optional_text("notes"),
                                      .attach_path = c.args.optional_text("attachPath")}));
  });
  table.bind("tearsheet_update", [](CommandContext& c) -> Answer {
    return answer_null(tearsheets::update(c.args.integer("id"),
                                          {.status = c.args.optional_text("status"),
                                           .fee = c.args.optional_number("fee"),
                                           .currency = c.args.optional_text("currency"),
                                           .paid_at = c.args.optional_text("paidAt"),
                                           .title = c.args.optional_text("title"),
                                           .publication = c.args.optional_text("publication"),
                                           .published_at = c.args.optional_text("publishedAt"),
                                           .url = c.args.optional_text("url"),
                                           .notes = c.args.optional_text("notes")}));
  });
  table.bind("tearsheet_delete", [](CommandContext& c) -> Answer {
    return answer_null(tearsheets::remove(c.args.integer("id")));
  });
  table.bind("tearsheet_link_photos", [](CommandContext& c) -> Answer {
    return answer_null(tearsheets::link_photos(c.args.integer("id"), c.args.integers("photoIds")));
  });
  table.bind("tearsheet_add_image_url", [](CommandContext& c) -> Answer {
    return answer_null(tearsheets::add_image_url(c.args.integer("id"), c.args.text("imageUrl")));
  });
  table.bind("tearsheet_unlink", [](CommandContext& c) -> Answer {
    return answer_null(tearsheets::unlink(c.args.integer("linkId")));
  });
}

void bind_location_commands(CommandTable& table) {
  table.bind("app_data_dir", [](CommandContext&) -> Answer {
    auto folder = db::app_data_dir();
    if (!folder) return util::fail(folder.error());
    return util::OrderedJson(util::to_valid_utf8(folder->string()));
  });
  table.bind("catalogue_info",
             [](CommandContext&) -> Answer { return answer(db::catalogue_info()); });
  table.bind("move_catalogue", [](CommandContext& c) -> Answer {
    if (auto moved = db::move_catalogue(c.args.text("newPath")); !moved) {
      return util::fail(moved.error());
    }
    c.handle.restart_after(kRestartDelay);
    return nullptr;
  });
  table.bind("reset_catalogue_location", [](CommandContext& c) -> Answer {
    if (auto moved = db::reset_catalogue_location(); !moved) return util::fail(moved.error());
    c.handle.restart_after(kRestartDelay);
    return nullptr;
  });
}

}  // namespace

void bind_catalogue_commands(CommandTable& table) {
  bind_photo_commands(table);
  bind_collection_commands(table);
  bind_tearsheet_commands(table);
  bind_location_commands(table);
}

}  // namespace app
