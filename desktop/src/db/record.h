// One description per record: a table of the record's fields (name and member) from which its
// select list, its row reader, its JSON writer and its insert statement all come, so that adding
// a column to a record is one edit of its table. A record converts to `util::OrderedJson` by its
// table (the serializer at the end of this file).
//
//   struct Collection {
//     db::CollectionId id;
//     std::string name;
//     std::int64_t count = 0;
//     std::string created_at;
//     static constexpr auto fields() {
//       return std::tuple{db::field("id", &Collection::id, db::kGenerated),
//                         db::field("name", &Collection::name),
//                         db::field("count", &Collection::count, db::kComputed,
//                                   "(SELECT COUNT(*) FROM collection_photos cp "
//                                   "WHERE cp.collection_id = c.id)"),
//                         db::field("created_at", &Collection::created_at, db::kGenerated)};
//     }
//   };
//
//   guard.query("SELECT " + db::select_list<Collection>("c.") + " FROM collections c", {},
//               db::read_record<Collection>);
//   db::insert_statement<Collection>("collections")   // "INSERT INTO collections (name) ..."
//
// A field's C++ type says how it is read and bound: std::int64_t and ids as INTEGER, double as
// REAL, std::string as TEXT, bool as an INTEGER flag (0 or 1), std::optional<T> as T or NULL.
// Rows are read strictly (db/db.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "db/db.h"
#include "util/id.h"
#include "util/json.h"

namespace db {

// Where a field comes from and where it goes.
enum FieldRole : unsigned {
  kStored = 0,      // a column of the table: selected, read, written to JSON, inserted
  kGenerated = 1,   // a column the database fills (id, defaults): as kStored, but never inserted
  kComputed = 2,    // an SQL expression of the select: selected, read and written, never inserted
  kJsonOnly = 3,    // filled by the module after reading: written to JSON only
  kInsertOnly = 4,  // a column the record is inserted with but never read back: inserted only
};

template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
  FieldRole role = kStored;
  std::string_view expression = {};  // the select expression of a kComputed field

  constexpr bool selected() const { return role != kJsonOnly && role != kInsertOnly; }
  constexpr bool inserted() const { return role == kStored || role == kInsertOnly; }
  constexpr bool written() const { return role != kInsertOnly; }
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member,
                                      FieldRole role = kStored, std::string_view expression = {}) {
  return {name, member, role, expression};
}

// Reads one column into a field of that type.
template <class T>
struct ColumnReader;
template <>
struct ColumnReader<std::int64_t> {
  static std::int64_t read(Row& row, int column) { return row.integer(column); }
};
template <class Tag>
struct ColumnReader<util::Id<Tag>> {
  static util::Id<Tag> read(Row& row, int column) { return util::Id<Tag>(row.integer(column)); }
};
template <>
struct ColumnReader<double> {
  static double read(Row& row, int column) { return row.real(column); }
};
template <>
struct ColumnReader<std::string> {
  static std::string read(Row& row, int column) { return row.text(column); }
};
template <>
struct ColumnReader<bool> {
  static bool read(Row& row, int column) { return row.flag(column); }
};
template <class T>
struct ColumnReader<std::optional<T>> {
  static std::optional<T> read(Row& row, int column) {
    if (row.is_null(column)) return std::nullopt;
    return ColumnReader<T>::read(row, column);
  }
};

// The selected fields as a select list, each column prefixed (a table alias such as "p.").
template <class Record>
std::string select_list(std::string_view prefix = {}) {
  std::string list;
  std::apply(
      [&](const auto&... fields) {
        auto add = [&](const auto& f) {
          if (!f.selected()) return;
          if (!list.empty()) list += ", ";
          if (f.role == kComputed) {
            list += f.expression;
          } else {
            list += prefix;
            list += f.name;
          }
        };
        (add(fields), ...);
      },
      Record::fields());
  return list;
}

// A record from the current row, whose columns are the select list's in order.
template <class Record>
Record read_record(Row& row) {
  Record record{};
  int column = 0;
  std::apply(
      [&](const auto&... fields) {
        auto read = [&](const auto& f) {
          if (!f.selected()) return;
          using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
          record.*(f.member) = ColumnReader<Member>::read(row, column++);
        };
        (read(fields), ...);
      },
      Record::fields());
  return record;
}

// The record as a JSON object with its written fields in table order (flags as booleans, absent
// as null, ids as numbers); as a `util::Json` its keys are sorted instead.
template <class Record, class JsonType = util::OrderedJson>
JsonType record_json(const Record& record) {
  JsonType json = JsonType::object();
  std::apply(
      [&](const auto&... fields) {
        auto write = [&](const auto& f) {
          if (f.written()) json[std::string(f.name)] = record.*(f.member);
        };
        (write(fields), ...);
      },
      Record::fields());
  return json;
}

// A record with a field table: a type the tables of this file describe.
template <class T>
concept TableRecord = requires { T::fields(); };

// "INSERT{verb} INTO {table} (inserted columns) VALUES (?1, ...)"; `verb` is for instance
// " OR IGNORE".
template <class Record>
std::string insert_statement(std::string_view table, std::string_view verb = {}) {
  std::string columns;
  std::string values;
  int count = 0;
  std::apply(
      [&](const auto&... fields) {
        auto add = [&](const auto& f) {
          if (!f.inserted()) return;
          if (count++ > 0) {
            columns += ", ";
            values += ", ";
          }
          columns += f.name;
          values += "?" + std::to_string(count);
        };
        (add(fields), ...);
      },
      Record::fields());
  return "INSERT" + std::string(verb) + " INTO " + std::string(table) + " (" + columns +
         ") VALUES (" + values + ")";
}

// The values of the inserted fields of `Table`'s field table, in the order of its
// `insert_statement`'s parameters, from an object of another type that has the table's members.
template <class Table, class Object>
Params insert_params(const Object& record) {
  Params params;
  std::apply(
      [&](const auto&... fields) {
        auto add = [&](const auto& f) {
          if (f.inserted()) params.push_back(Value(record.*(f.member)));
        };
        (add(fields), ...);
      },
      Table::fields());
  return params;
}

// The values of the record's inserted fields, in the order of `insert_statement`'s parameters.
template <class Record>
Params insert_params(const Record& record) {
  return insert_params<Record, Record>(record);
}

}  // namespace db

// Every record with a field table converts to ordered JSON through `db::record_json`, wherever
// it stands: a command's answer, an event's payload or a field of another record.
namespace nlohmann {
template <db::TableRecord Record>
struct adl_serializer<Record, void> {
  static void to_json(util::OrderedJson& json, const Record& record) {
    json = db::record_json(record);
  }
};
}  // namespace nlohmann
