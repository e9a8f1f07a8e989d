// Ids of catalogue rows as types of their own, so that a photo id cannot be passed where a
// source id is meant. `Id<Tag>` holds the row's 64-bit id; the tags and their names
// (`db::PhotoId`, `db::SourceId`, …) are declared in db/ids.h. Written to JSON as the number.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>

#include "util/json.h"

namespace util {

template <class Tag>
class Id {
 public:
  constexpr Id() = default;
  constexpr explicit Id(std::int64_t value) : value_(value) {}

  constexpr std::int64_t value() const { return value_; }
  friend constexpr auto operator<=>(Id, Id) = default;

  template <class BasicJson>
  friend void to_json(BasicJson& json, Id id) {
    json = id.value_;
  }
  template <class BasicJson>
  friend void from_json(const BasicJson& json, Id& id) {
    id = Id(json.template get<std::int64_t>());
  }

 private:
  std::int64_t value_ = 0;
};

}  // namespace util

template <class Tag>
struct std::hash<util::Id<Tag>> {
  std::size_t operator()(util::Id<Tag> id) const noexcept {
    return std::hash<std::int64_t>()(id.value());
  }
};
