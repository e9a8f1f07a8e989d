#include "site/events.h"

#include <string>

namespace site {

void emit(const jobs::Events& events, std::string_view stage, std::string_view message) {
  // Built in place, so its keys go out sorted.
  util::Json payload = util::Json::object();
  payload["stage"] = std::string(stage);
  payload["message"] = std::string(message);
  events.emit(kProgressEvent, util::OrderedJson(payload));
}

}  // namespace site
