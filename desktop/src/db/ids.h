// The ids of catalogue rows that cross modules, each a type of its own (util/id.h).
#pragma once

#include "util/id.h"

namespace db {

using SourceId = util::Id<struct SourceIdTag>;
using PhotoId = util::Id<struct PhotoIdTag>;
using CollectionId = util::Id<struct CollectionIdTag>;
using TearsheetId = util::Id<struct TearsheetIdTag>;
using TearsheetLinkId = util::Id<struct TearsheetLinkIdTag>;
using IptcTemplateId = util::Id<struct IptcTemplateIdTag>;

}  // namespace db
