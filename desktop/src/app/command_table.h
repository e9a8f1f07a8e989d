// Typed page commands: how a command is declared, how its arguments are decoded from the page's
// JSON object, and the table of handlers that the router runs.
//
// A command is declared once, as a struct of its decoded arguments that also carries its name,
// its kind and its argument keys in reading order. Every command of the page is declared in
// app/command_list.h; a module binds its handler in its own commands_<module>.cpp. The handler
// takes the struct (and, when it needs the window, the context) and returns what the command
// answers: a value, a `util::Result<T>`, a `util::Status` (null on success) or nothing (null).
//
//   // app/command_list.h
//   struct SetCollectionCover {
//     static constexpr std::string_view kName = "set_collection_cover";
//     static constexpr CommandKind kKind = CommandKind::Sync;
//     db::CollectionId collection_id;
//     std::optional<db::PhotoId> photo_id;
//     static constexpr auto args() {
//       return std::tuple{arg("collectionId", &SetCollectionCover::collection_id),
//                         arg("photoId", &SetCollectionCover::photo_id)};
//     }
//   };
//
//   // app/commands_catalogue.cpp
//   table.bind<SetCollectionCover>([](const SetCollectionCover& a) {
//     return collections::set_cover(a.collection_id, a.photo_id);
//   });
//
// The argument's C++ type gives its JSON type (`ArgCodec`): std::int64_t and the id types are
// integers, std::uint64_t a count, double a number, bool a flag, std::string a text, vectors
// lists, `RecordArg` a JSON object, std::optional<T> an optional T, and a mode enum a text read
// by its `TextMode`. The kind is where the router runs it (app/router.h holds the rule): Sync
// on the command thread in arrival order, Read on the read pool in arrival order with the Sync
// commands, Task on the task pool, TaskPool on the blocking pool after its arguments were
// decoded on the task pool.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_handle.h"
#include "app/args.h"
#include "util/error.h"
#include "util/id.h"
#include "util/json.h"
#include "util/json_text.h"

namespace app {

enum class CommandKind {
  Sync,      // writes, or not plainly a read: the command thread, one at a time, in arrival order
  Read,      // only reads: the read pool beside other reads, after the Sync commands before it
  Task,      // runs as a task on the task pool
  TaskPool,  // arguments decoded on the task pool, the handler run on the blocking pool
};

// What a command answers: a JSON value, or its text already written (an answer too large to
// build as a tree of values first, such as the map's pins).
using AnswerBody = std::variant<util::OrderedJson, util::JsonText>;
using Answer = util::Result<AnswerBody>;

// What a handler may need besides its arguments.
struct CommandContext {
  AppHandle handle;
  std::string_view command;
};

// ---------------------------------------------------------------------------------------------
// Argument codecs: the JSON type of a C++ argument type and the reading of an accepted value.
// `decode` is called only with a value that `refuse_argument` accepted for `type`.
// ---------------------------------------------------------------------------------------------

template <class T>
struct ArgCodec;

template <>
struct ArgCodec<std::int64_t> {
  static constexpr ArgType type = ArgType::Integer;
  static std::int64_t decode(const util::Json& v) { return v.get<std::int64_t>(); }
};
template <class Tag>
struct ArgCodec<util::Id<Tag>> {
  static constexpr ArgType type = ArgType::Integer;
  static util::Id<Tag> decode(const util::Json& v) { return util::Id<Tag>(v.get<std::int64_t>()); }
};
template <>
struct ArgCodec<std::uint64_t> {
  static constexpr ArgType type = ArgType::Count;
  static std::uint64_t decode(const util::Json& v) { return v.get<std::uint64_t>(); }
};
template <>
struct ArgCodec<double> {
  static constexpr ArgType type = ArgType::Number;
  static double decode(const util::Json& v) { return v.get<double>(); }
};
template <>
struct ArgCodec<bool> {
  static constexpr ArgType type = ArgType::Flag;
  static bool decode(const util::Json& v) { return v.get<bool>(); }
};
template <>
struct ArgCodec<std::string> {
  static constexpr ArgType type = ArgType::Text;
  static std::string decode(const util::Json& v) { return v.get<std::string>(); }
};

// A JSON object handed whole to the record's own reader (the website settings).
struct RecordArg {
  util::Json value;
};
template <>
struct ArgCodec<RecordArg> {
  static constexpr ArgType type = ArgType::SettingsRecord;
  static RecordArg decode(const util::Json& v) { return {v}; }
};

template <class T>
struct ArgCodec<std::vector<T>> {
  static_assert(ArgCodec<T>::type == ArgType::Integer || ArgCodec<T>::type == ArgType::Text,
                "lists hold integers or texts");
  static constexpr ArgType type =
      ArgCodec<T>::type == ArgType::Integer ? ArgType::Integers : ArgType::Texts;
  static std::vector<T> decode(const util::Json& v) {
    std::vector<T> values;
    values.reserve(v.size());
    for (const auto& element : v) values.push_back(ArgCodec<T>::decode(element));
    return values;
  }
};

// A mode the page sends as text, read into its enum by a function of the owning module that
// maps every text to a mode (so no text the page sends today is refused). The key may be
// absent (or null): the member keeps its default mode then.
//   template <>
//   struct ArgCodec<photos::SortOrder> : TextMode<photos::SortOrder, photos::sort_from_text> {};
template <class Mode, Mode (*from_text)(std::string_view)>
struct TextMode {
  static constexpr ArgType type = ArgType::Text;
  static constexpr bool kDefaultWhenAbsent = true;
  static Mode decode(const util::Json& v) { return from_text(v.get_ref<const std::string&>()); }
};

template <class T>
struct ArgCodec<std::optional<T>> {
  static constexpr ArgType type = ArgCodec<T>::type;
  static std::optional<T> decode(const util::Json& v) { return ArgCodec<T>::decode(v); }
};

template <class T>
inline constexpr bool kIsOptionalArg = requires {
  ArgCodec<T>::kDefaultWhenAbsent;
};
template <class T>
inline constexpr bool kIsOptionalArg<std::optional<T>> = true;

// One argument of a command: its key in the page's object and the member it is read into.
template <class Command, class Member>
struct Arg {
  std::string_view key;
  Member Command::*member;

  ArgSpec spec() const { return {key, ArgCodec<Member>::type, kIsOptionalArg<Member>}; }
};

template <class Command, class Member>
constexpr Arg<Command, Member> arg(std::string_view key, Member Command::*member) {
  return {key, member};
}

template <class C>
concept Command = std::is_aggregate_v<C> && std::is_default_constructible_v<C> && requires {
  { C::kName } -> std::convertible_to<std::string_view>;
  { C::kKind } -> std::convertible_to<CommandKind>;
  C::args();
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<ArgSpec> args;  // in reading order
};

template <Command C>
CommandSpec spec_of() {
  CommandSpec spec{C::kName, C::kKind, {}};
  std::apply([&spec](const auto&... args) { (spec.args.push_back(args.spec()), ...); }, C::args());
  return spec;
}

// "invalid args `{key}` for command `{command}`: {reason}".
std::string argument_error_text(std::string_view key, std::string_view command,
                                std::string_view reason);

// Reads the arguments in the declaration's order; the first refused one is the error text.
// A `object` that is not a JSON object counts as one without keys.
template <Command C>
std::expected<C, std::string> decode_args(const util::Json& object) {
  C decoded{};
  std::optional<std::string> refused;
  auto read = [&](const auto& argument) {
    const util::Json* value = nullptr;
    if (object.is_object()) {
      auto found = object.find(std::string(argument.key));
      if (found != object.end()) value = &*found;
    }
    if (auto reason = refuse_argument(argument.spec(), value)) {
      refused = argument_error_text(argument.key, C::kName, *reason);
      return false;
    }
    if (value != nullptr && !value->is_null()) {
      using Member = std::remove_cvref_t<decltype(decoded.*(argument.member))>;
      decoded.*(argument.member) = ArgCodec<Member>::decode(*value);
    }
    return true;
  };
  // Stops at the first refused argument; a command without arguments reads nothing.
  std::apply([&read](const auto&... args) { static_cast<void>((read(args) && ...)); }, C::args());
  if (refused) return std::unexpected(std::move(*refused));
  return decoded;
}

// ---------------------------------------------------------------------------------------------
// Answers: the one way a handler's result becomes the command's answer.
// ---------------------------------------------------------------------------------------------

inline Answer to_answer(util::Status status) {
  if (!status) return util::fail(std::move(status.error()));
  return util::OrderedJson(nullptr);
}
inline Answer to_answer(AnswerBody body) {
  return body;
}
inline Answer to_answer(util::JsonText written) {
  return AnswerBody(std::move(written));
}
template <class T>
Answer to_answer(T&& value) {
  return util::OrderedJson(std::forward<T>(value));
}
template <class T>
Answer to_answer(util::Result<T> result) {
  if (!result) return util::fail(std::move(result.error()));
  return to_answer(std::move(*result));
}

template <Command C, class Handler>
Answer call_handler(const Handler& handler, const C& args, const CommandContext& context) {
  if constexpr (std::is_invocable_v<const Handler&, const C&, const CommandContext&>) {
    using Result = std::invoke_result_t<const Handler&, const C&, const CommandContext&>;
    if constexpr (std::is_void_v<Result>) {
      handler(args, context);
      return util::OrderedJson(nullptr);
    } else {
      return to_answer(handler(args, context));
    }
  } else {
    static_assert(std::is_invocable_v<const Handler&, const C&>,
                  "a handler takes (const C&) or (const C&, const CommandContext&)");
    using Result = std::invoke_result_t<const Handler&, const C&>;
    if constexpr (std::is_void_v<Result>) {
      handler(args);
      return util::OrderedJson(nullptr);
    } else {
      return to_answer(handler(args));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------------------

class CommandTable {
 public:
  // A call with its arguments decoded, ready to run on whichever thread the kind names.
  using Call = std::function<Answer()>;
  // Decodes the page's argument object: the call, or the argument error's text.
  using Prepare =
      std::function<std::expected<Call, std::string>(const util::Json& args, const AppHandle&)>;

  struct Row {
    CommandSpec spec;
    Prepare prepare;
  };

  // Binds the handler of a declared command. Binding one name twice is a programming error
  // (std::logic_error).
  template <Command C, class Handler>
  void bind(Handler handler) {
    add(spec_of<C>(),
        [handler = std::move(handler)](
            const util::Json& object, const AppHandle& handle) -> std::expected<Call, std::string> {
          auto decoded = decode_args<C>(object);
          if (!decoded) return std::unexpected(std::move(decoded.error()));
          return Call([handler, args = std::move(*decoded), handle]() -> Answer {
            return call_handler<C>(handler, args, CommandContext{handle, C::kName});
          });
        });
  }

  // The bound row of that exact name, or nullptr.
  const Row* find(std::string_view name) const;

 private:
  void add(CommandSpec spec, Prepare prepare);

  std::map<std::string, Row, std::less<>> rows_;
};

// The table the application runs with: every module's handlers bound.
CommandTable build_command_table();  // defined in commands.cpp

}  // namespace app
