/*
 * Turns a template text and a JSON context into HTML. split cuts the source into text, print and
 * tag chunks, Parser builds a tree of Nodes from them with ExprParser reading the expressions, and
 * Renderer walks that tree, appending to one output string. Parsing ends before rendering begins,
 * so a syntax error is reported even in a branch that would not run. Both stages fault with a byte
 * offset into the whole source, which render_template turns into a line and column. Missing values
 * count as null and print nothing; printed text is HTML-escaped unless the outermost filter is js.
 */
#include "site/template.h"

#include <fmt/format.h>

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

namespace site {
namespace {

using nlohmann::json;

// Thrown inside the engine and turned into an Error with line and column at its edge.
struct TemplateFault {
  // Counted in bytes from the start of the whole template, not of the tag, because locate counts
  // lines from there.
  size_t offset;
  std::string message;
};

// Being noreturn, it lets functions that must return a value end in a fault without a dummy
// return.
[[noreturn]] void fault(size_t offset, std::string message) {
  throw TemplateFault{offset, std::move(message)};
}

// ---- Expressions -------------------------------------------------------------------------

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// One struct serves all kinds, and kind decides which fields are filled. Operands are owned
// through unique_ptr, so a tree can be moved but not copied.
struct Expr {
  enum class Kind { Literal, Name, Not, And, Or, Compare, Filter } kind;
  size_t offset = 0;
  json literal;                    // Literal
  std::vector<json> path;          // Name: the name, then keys (text) and indexes (number)
  std::string op;                  // Compare: the operator; Filter: the filter's name
  ExprPtr left, right;             // operands; Filter: left is the filtered value
  std::vector<ExprPtr> arguments;  // Filter: positional, then from=/to= sorted into place
};

enum class Tok { Name, Number, Text, Symbol, End };

// For quoted text, `text` holds the content without quotes and escapes, so only the kind tells the
// text "or" from the word or.
struct Token {
  Tok kind;
  std::string text;
  size_t offset;
};

// Recursive descent with one token of lookahead. From loosest to tightest the levels are or, and,
// not, comparison, filter, single value: "not a | length == 0 or b" reads as (not ((a | length) ==
// 0)) or b.
class ExprParser {
 public:
  // Takes the whole source and a window into it, so token offsets need no correction for faults.
  // The first token is read here because the parse methods expect current_ to be filled.
  ExprParser(std::string_view source, size_t begin, size_t end)
      : source_(source), pos_(begin), end_(end) {
    advance();
  }

  // For a chunk that holds one expression and nothing else. Tags with more around the expression
  // call parse_or and expect_end themselves.
  ExprPtr parse_full() {
    auto expr = parse_or();
    expect_end();
    return expr;
  }
  ExprPtr parse_or() { return parse_chain("or", Expr::Kind::Or, &ExprParser::parse_and); }
  const Token& current() const { return current_; }
  void advance() { current_ = lex(); }
  bool is_name(std::string_view word) const {
    return current_.kind == Tok::Name && current_.text == word;
  }
  bool is_symbol(std::string_view symbol) const {
    return current_.kind == Tok::Symbol && current_.text == symbol;
  }
  // `what` only words the fault, as in "expected a loop variable". The name is copied before
  // advance overwrites the current token.
  std::string take_name(std::string_view what) {
    if (current_.kind != Tok::Name) fault(current_.offset, fmt::format("expected {}", what));
    std::string name = current_.text;
    advance();
    return name;
  }
  void take_symbol(std::string_view symbol) {
    if (!is_symbol(symbol)) fault(current_.offset, fmt::format("expected \"{}\"", symbol));
    advance();
  }
  void expect_end() {
    if (current_.kind != Tok::End)
      fault(current_.offset, fmt::format("unexpected \"{}\"", current_.text));
  }

 private:
  static ExprPtr make(Expr::Kind kind, size_t offset) {
    auto expr = std::make_unique<Expr>();
    expr->kind = kind;
    expr->offset = offset;
    return expr;
  }

  // Operands read by `operand` joined by the word `word` ("or", "and"), grouped from the left.
  ExprPtr parse_chain(std::string_view word, Expr::Kind kind, ExprPtr (ExprParser::*operand)()) {
    // The operand is the next tighter level, passed as a member pointer, so "a or b or c" becomes
    // (a or b) or c, while "a or b and c" keeps b and c together.
    auto left = (this->*operand)();
    while (is_name(word)) {
      auto node = make(kind, current_.offset);
      advance();
      node->left = std::move(left);
      node->right = (this->*operand)();
      left = std::move(node);
    }
    return left;
  }
  ExprPtr parse_and() { return parse_chain("and", Expr::Kind::And, &ExprParser::parse_not); }
  ExprPtr parse_not() {
    if (is_name("not")) {
      auto node = make(Expr::Kind::Not, current_.offset);
      advance();
      // Recurses into itself, so "not not a" is accepted. The operand includes a comparison: "not
      // a == b" negates the result of a == b.
      node->left = parse_not();
      return node;
    }
    return parse_compare();
  }
  // Takes at most one comparison. In "a < b < c" the second "<" is left over and the caller's
  // check for the end or a closing symbol faults on it.
  ExprPtr parse_compare() {
    auto left = parse_filtered();
    static constexpr std::string_view kOperators[] = {"==", "!=", "<", "<=", ">", ">="};
    for (auto op : kOperators) {
      if (is_symbol(op)) {
        auto node = make(Expr::Kind::Compare, current_.offset);
        node->op = op;
        advance();
        node->left = std::move(left);
        node->right = parse_filtered();
        return node;
      }
    }
    return left;
  }
  // Filters bind tighter than comparisons and apply from the left: "a | first | length" wraps
  // first inside length. In "a == b | length" only b is filtered.
  ExprPtr parse_filtered() {
    auto value = parse_primary();
    while (is_symbol("|")) {
      advance();
      auto node = make(Expr::Kind::Filter, current_.offset);
      // Names and argument counts are not checked against the known filters here; Renderer::filter
      // does that when the expression is evaluated.
      node->op = take_name("a filter name");
      node->left = std::move(value);
      if (is_symbol("(")) parse_arguments(*node);
      value = std::move(node);
    }
    return value;
  }
  // Entered with "(" as the current token and leaves after ")". If the chunk ends early, the
  // missing comma or value faults, so the loop cannot run on past the end.
  void parse_arguments(Expr& filter) {
    advance();
    std::optional<ExprPtr> from, to;
    std::vector<ExprPtr> positional;
    while (!is_symbol(")")) {
      // A comma is required before each argument but the first. After a trailing comma, as in
      // "(a,)", parse_or meets ")" and faults.
      if (!positional.empty() || from || to) take_symbol(",");
      // from and to are special only before a single "=", so variables with these names still work
      // as positional arguments.
      if (current_.kind == Tok::Name && (current_.text == "from" || current_.text == "to") &&
          peek_is('=')) {
        bool is_from = current_.text == "from";
        advance();
        take_symbol("=");
        (is_from ? from : to) = parse_or();
      } else {
        positional.push_back(parse_or());
      }
    }
    advance();
    filter.arguments = std::move(positional);
    if (from || to) {
      // The named form needs both names and no positional values. They are stored as from, then
      // to, whatever order they were written in: replace(to="b", from="a") yields the arguments
      // "a", "b".
      if (!filter.arguments.empty() || !from || !to)
        fault(filter.offset, "replace takes from= and to=, or two values");
      filter.arguments.push_back(std::move(*from));
      filter.arguments.push_back(std::move(*to));
    }
  }
  ExprPtr parse_primary() {
    // Copied, because advance replaces current_ while the token's text and offset are still
    // needed.
    Token token = current_;
    switch (token.kind) {
      case Tok::Number: {
        advance();
        auto node = make(Expr::Kind::Literal, token.offset);
        // A point makes a floating literal, otherwise a whole number: "2.5" is stored as a double
        // and "2" as an integer.
        if (token.text.find('.') != std::string::npos)
          node->literal = std::stod(token.text);
        else
          node->literal = std::stoll(token.text);
        return node;
      }
      case Tok::Text: {
        advance();
        auto node = make(Expr::Kind::Literal, token.offset);
        node->literal = token.text;
        return node;
      }
      case Tok::Symbol:
        if (token.text == "(") {
          advance();
          auto inner = parse_or();
          take_symbol(")");
          // No node is kept for the parentheses, so a parenthesised js filter still counts as the
          // outermost one when printed.
          return inner;
        }
        break;
      case Tok::Name: {
        advance();
        // These words are taken before variables, so a context key called "none" cannot be reached
        // by its bare name. After a dot they are ordinary keys.
        if (token.text == "true" || token.text == "false" || token.text == "none") {
          auto node = make(Expr::Kind::Literal, token.offset);
          node->literal = token.text == "none" ? json() : json(token.text == "true");
          return node;
        }
        auto node = make(Expr::Kind::Name, token.offset);
        node->path.emplace_back(token.text);
        while (is_symbol(".")) {
          // The flag must be set before advance, since that call lexes the step, and cleared at
          // once so that later numbers may have fractions. For "a.0.1" the path becomes "a", 0, 1.
          after_dot_ = true;
          advance();
          after_dot_ = false;
          if (current_.kind == Tok::Name)
            node->path.emplace_back(current_.text);
          else if (current_.kind == Tok::Number)
            node->path.emplace_back(std::stoll(current_.text));
          else
            fault(current_.offset, "expected a key or an index after \".\"");
          advance();
        }
        return node;
      }
      case Tok::End:
        fault(token.offset, "expected a value");
    }
    fault(token.offset, fmt::format("unexpected \"{}\"", token.text));
  }

  // Looks beyond the current token without consuming anything; pos_ already stands after it. A
  // doubled "=" is refused, so "from == x" stays a comparison.
  bool peek_is(char c) const {
    size_t at = pos_;
    while (at < end_ && std::isspace(static_cast<unsigned char>(source_[at]))) ++at;
    return at < end_ && source_[at] == c && !(at + 1 < end_ && source_[at + 1] == '=');
  }

  // Reads one token and leaves pos_ just after it. At the end of the window it returns End however
  // often it is called.
  Token lex() {
    while (pos_ < end_ && std::isspace(static_cast<unsigned char>(source_[pos_]))) ++pos_;
    size_t start = pos_;
    if (pos_ >= end_) return {Tok::End, "end of expression", start};
    char c = source_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      while (pos_ < end_ &&
             (std::isalnum(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_'))
        ++pos_;
      return {Tok::Name, std::string(source_.substr(start, pos_ - start)), start};
    }
    // Numbers have no sign, so "-1" faults at the minus. A point counts only when a digit follows:
    // "1.5" is one token, but in "1.x" the number is just 1.
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (pos_ < end_ && std::isdigit(static_cast<unsigned char>(source_[pos_]))) ++pos_;
      // An index after a dot is a whole number: "a.0.1" is two steps, not 0.1.
      if (!after_dot_ && pos_ + 1 < end_ && source_[pos_] == '.' &&
          std::isdigit(static_cast<unsigned char>(source_[pos_ + 1]))) {
        ++pos_;
        while (pos_ < end_ && std::isdigit(static_cast<unsigned char>(source_[pos_]))) ++pos_;
      }
      return {Tok::Number, std::string(source_.substr(start, pos_ - start)), start};
    }
    if (c == '"' || c == '\'') {
      std::string text;
      ++pos_;
      while (pos_ < end_ && source_[pos_] != c) {
        // A backslash keeps the next character as it is, which allows the quote itself inside. It
        // makes no control characters: \n gives the letter n.
        if (source_[pos_] == '\\' && pos_ + 1 < end_) ++pos_;
        text += source_[pos_++];
      }
      if (pos_ >= end_) fault(start, "unterminated text");
      ++pos_;
      return {Tok::Text, std::move(text), start};
    }
    // Two-character operators are tried first, or "<=" would be read as "<" followed by "=".
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">="};
    for (auto two : kTwo) {
      // The source goes on after the window, so the length test keeps a token from reaching into
      // the closing delimiter.
      if (source_.substr(pos_, 2) == two && pos_ + 2 <= end_) {
        pos_ += 2;
        return {Tok::Symbol, std::string(two), start};
      }
    }
    if (std::string_view("<>().|,=").find(c) != std::string_view::npos) {
      ++pos_;
      return {Tok::Symbol, std::string(1, c), start};
    }
    fault(start, fmt::format("unexpected character \"{}\"", c));
  }

  std::string_view source_;
  size_t pos_;
  size_t end_;
  bool after_dot_ = false;
  Token current_{Tok::End, "", 0};
};

// ---- Statements --------------------------------------------------------------------------

struct Node;
using Body = std::vector<Node>;

// A node keeps its own text and names rather than views of the source. Text nodes leave offset at
// 0, as nothing in them can fault.
struct Node {
  enum class Kind { Text, Print, If, For, Set } kind;
  size_t offset = 0;
  std::string text;                                // Text
  ExprPtr expr;                                    // Print, For (the list), Set
  std::vector<std::pair<ExprPtr, Body>> branches;  // If: conditions with their bodies
  Body otherwise;                                  // If: else; For: unused
  std::string name;                                // For, Set
  Body body;                                       // For
};

// Positions are byte offsets into the source. Comments produce no chunk at all.
struct Chunk {
  enum class Kind { Text, Print, Tag } kind;
  size_t begin, end;  // the content, without the delimiters
};

// Covers the source from left to right. Nothing is trimmed: line breaks around a tag stay in the
// output.
std::vector<Chunk> split(std::string_view source) {
  std::vector<Chunk> chunks;
  size_t pos = 0;
  while (pos < source.size()) {
    size_t open = source.find('{', pos);
    // A brace not followed by "{", "%" or "#" is ordinary text, so style rules and scripts such as
    // "a{b:c}" pass through.
    while (open != std::string_view::npos && open + 1 < source.size() &&
           std::string_view("{%#").find(source[open + 1]) == std::string_view::npos)
      open = source.find('{', open + 1);
    if (open == std::string_view::npos || open + 1 >= source.size()) {
      chunks.push_back({Chunk::Kind::Text, pos, source.size()});
      break;
    }
    if (open > pos) chunks.push_back({Chunk::Kind::Text, pos, open});
    char kind = source[open + 1];
    std::string_view closing = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
    // The search ignores quoting, so the first closing mark ends the chunk even inside a quoted
    // text.
    size_t close = source.find(closing, open + 2);
    if (close == std::string_view::npos)
      fault(open, fmt::format("\"{}\" is never closed", source.substr(open, 2)));
    if (kind != '#')
      chunks.push_back({kind == '{' ? Chunk::Kind::Print : Chunk::Kind::Tag, open + 2, close});
    pos = close + 2;
  }
  return chunks;
}

// The methods share next_, so a nested body consumes its chunks and the enclosing one continues
// right after its closing tag.
class Parser {
 public:
  explicit Parser(std::string_view source) : source_(source), chunks_(split(source)) {}

  Body parse() {
    // With no closers, a stray "endif" or "endfor" at the top level is faulted as an unexpected
    // statement.
    auto [body, ending] = parse_body({});
    return std::move(body);
  }

 private:
  struct Ending {
    // Empty when the chunks ran out before a closer was found; callers use this to report an
    // unclosed block.
    std::string keyword;
    size_t offset = 0;
    size_t begin = 0, end = 0;  // the rest of the tag after its keyword
  };

  // Reads nodes up to one of the closing keywords (none at the top level).
  std::pair<Body, Ending> parse_body(const std::vector<std::string_view>& closers) {
    Body body;
    while (next_ < chunks_.size()) {
      const Chunk chunk = chunks_[next_++];
      if (chunk.kind == Chunk::Kind::Text) {
        Node node{Node::Kind::Text};
        node.text = std::string(source_.substr(chunk.begin, chunk.end - chunk.begin));
        body.push_back(std::move(node));
        continue;
      }
      if (chunk.kind == Chunk::Kind::Print) {
        Node node{Node::Kind::Print};
        node.offset = chunk.begin;
        node.expr = ExprParser(source_, chunk.begin, chunk.end).parse_full();
        body.push_back(std::move(node));
        continue;
      }
      ExprParser words(source_, chunk.begin, chunk.end);
      size_t keyword_at = words.current().offset;
      std::string keyword = words.take_name("a statement");
      // The offset of the token after the keyword. An if or elif condition is lexed again from
      // here by a new ExprParser.
      size_t rest = words.current().offset;
      // Closers are compared before statements, so an inner block hands its end back to the call
      // that opened it. An "endfor" inside an open if is not in that list and faults.
      for (auto closer : closers) {
        if (keyword == closer)
          return std::pair<Body, Ending>(std::move(body),
                                         Ending{keyword, keyword_at, rest, chunk.end});
      }
      if (keyword == "if") {
        body.push_back(parse_if(rest, chunk.end, keyword_at));
      } else if (keyword == "for") {
        Node node{Node::Kind::For};
        node.offset = keyword_at;
        node.name = words.take_name("a loop variable");
        if (!words.is_name("in")) fault(words.current().offset, "expected \"in\"");
        words.advance();
        node.expr = words.parse_or();
        words.expect_end();
        auto [loop_body, ending] = parse_body({"endfor"});
        // Reported at the opening "for", since the place where the source ran out would not show
        // which block is open.
        if (ending.keyword.empty()) fault(keyword_at, "\"for\" without \"endfor\"");
        node.body = std::move(loop_body);
        body.push_back(std::move(node));
      } else if (keyword == "set") {
        Node node{Node::Kind::Set};
        node.offset = keyword_at;
        node.name = words.take_name("a name");
        words.take_symbol("=");
        node.expr = words.parse_or();
        words.expect_end();
        body.push_back(std::move(node));
      } else {
        fault(keyword_at, fmt::format("unexpected \"{}\"", keyword));
      }
    }
    return std::pair<Body, Ending>(std::move(body), Ending{});
  }

  // The range passed in is the first condition. Each turn of the loop reads one condition and its
  // body; elif supplies the range for the next turn, while else and endif finish the node.
  Node parse_if(size_t begin, size_t end, size_t keyword_at) {
    Node node{Node::Kind::If};
    node.offset = keyword_at;
    for (;;) {
      auto condition = ExprParser(source_, begin, end).parse_full();
      auto [branch, ending] = parse_body({"elif", "else", "endif"});
      node.branches.emplace_back(std::move(condition), std::move(branch));
      if (ending.keyword.empty()) fault(keyword_at, "\"if\" without \"endif\"");
      if (ending.keyword == "endif") return node;
      if (ending.keyword == "else") {
        // Only "endif" closes the else part, so an elif or a second else after it faults.
        auto [otherwise, last] = parse_body({"endif"});
        if (last.keyword.empty()) fault(keyword_at, "\"if\" without \"endif\"");
        node.otherwise = std::move(otherwise);
        return node;
      }
      begin = ending.begin;
      end = ending.end;
    }
  }

  std::string_view source_;
  std::vector<Chunk> chunks_;
  size_t next_ = 0;
};

// ---- Rendering ---------------------------------------------------------------------------

bool truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !value.empty();
    case json::value_t::number_float:
      return value.get<double>() != 0;
    default:
      return value.is_number() && value.get<int64_t>() != 0;
  }
}

size_t code_points(const std::string& text) {
  size_t count = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "né" has three bytes, the
  // last a continuation, so the result is 2.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Holds the context by reference, so the context must outlive it. scopes_ starts with one object
// for top-level set values, and each loop pass pushes another on top.
class Renderer {
 public:
  explicit Renderer(const json& context) : context_(context) {
    scopes_.emplace_back(json::object());
  }

  // Calls itself for branches and loop bodies, all appending to the same output.
  void render(const Body& body, std::string& out) {
    for (const Node& node : body) {
      switch (node.kind) {
        case Node::Kind::Text:
          out += node.text;
          break;
        case Node::Kind::Print:
          // A value made into a script literal is printed as it is: inside a script element
          // character references are not decoded, so HTML escaping would corrupt it.
          if (node.expr->kind == Expr::Kind::Filter && node.expr->op == "js")
            out += evaluate(*node.expr).get_ref<const std::string&>();
          else
            print(evaluate(*node.expr), out);
          break;
        case Node::Kind::Set:
          // Writes to the innermost scope. Inside a loop the value vanishes with that pass and
          // leaves an outer one of the same name unchanged; an if opens no scope, so a value set
          // there stays.
          scopes_.back()[node.name] = evaluate(*node.expr);
          break;
        case Node::Kind::If: {
          // Starts at the else body, which is empty when the template has none, so no match
          // renders nothing. Conditions after the first true one are not evaluated.
          const Body* chosen = &node.otherwise;
          for (const auto& [condition, branch] : node.branches) {
            if (truthy(evaluate(*condition))) {
              chosen = &branch;
              break;
            }
          }
          render(*chosen, out);
          break;
        }
        case Node::Kind::For: {
          json list = evaluate(*node.expr);
          // A missing list is treated like an empty one; texts, numbers and objects fault.
          if (list.is_null()) break;
          if (!list.is_array()) fault(node.expr->offset, "\"for\" needs a list");
          for (size_t i = 0; i < list.size(); ++i) {
            // A fresh scope for each pass. In a list of three, the second pass has index 2, index0
            // 1, and first and last both false.
            json scope = json::object();
            scope[node.name] = list[i];
            scope["loop"] = {{"first", i == 0},
                             {"last", i + 1 == list.size()},
                             {"index", i + 1},
                             {"index0", i},
                             {"length", list.size()}};
            scopes_.push_back(std::move(scope));
            render(node.body, out);
            scopes_.pop_back();
          }
          break;
        }
      }
    }
  }

 private:
  // Null adds nothing. Numbers, lists and objects are written as JSON and then escaped, so a
  // printed list shows its quotes as &quot;.
  static void print(const json& value, std::string& out) {
    if (value.is_null()) return;
    if (value.is_string()) {
      out += escape_html(value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
      out += value.get<bool>() ? "true" : "false";
    } else {
      out += escape_html(value.dump());
    }
  }

  json lookup(const Expr& expr) const {
    const std::string& name = expr.path.front().get_ref<const std::string&>();
    const json* found = nullptr;
    // Goes from the innermost scope outwards, then to the context. A name set to null still counts
    // as found and hides an outer value.
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend() && !found; ++scope) {
      auto it = scope->find(name);
      if (it != scope->end()) found = &*it;
    }
    if (!found && context_.is_object()) {
      auto it = context_.find(name);
      if (it != context_.end()) found = &*it;
    }
    // Text steps need an object and number steps need a list with that index. The first step that
    // does not fit ends the walk with null, so "photo.place.name" needs no test for a missing
    // place.
    for (size_t i = 1; found && i < expr.path.size(); ++i) {
      const json& step = expr.path[i];
      if (step.is_string() && found->is_object()) {
        auto it = found->find(step.get_ref<const std::string&>());
        found = it == found->end() ? nullptr : &*it;
      } else if (step.is_number() && found->is_array() && step.get<int64_t>() >= 0 &&
                 static_cast<size_t>(step.get<int64_t>()) < found->size()) {
        found = &(*found)[static_cast<size_t>(step.get<int64_t>())];
      } else {
        found = nullptr;
      }
    }
    return found ? *found : json();
  }

  json evaluate(const Expr& expr) {
    switch (expr.kind) {
      case Expr::Kind::Literal:
        return expr.literal;
      case Expr::Kind::Name:
        return lookup(expr);
      case Expr::Kind::Not:
        return !truthy(evaluate(*expr.left));
      case Expr::Kind::And: {
        json left = evaluate(*expr.left);
        // And and or give back an operand, not a boolean, and skip the right side when the left
        // decides: `title or "Untitled"` yields the title unless it is empty or missing.
        return truthy(left) ? evaluate(*expr.right) : left;
      }
      case Expr::Kind::Or: {
        json left = evaluate(*expr.left);
        return truthy(left) ? left : evaluate(*expr.right);
      }
      case Expr::Kind::Compare:
        return compare(expr, evaluate(*expr.left), evaluate(*expr.right));
      case Expr::Kind::Filter:
        return filter(expr);
    }
    return json();
  }

  static json compare(const Expr& expr, const json& a, const json& b) {
    if (expr.op == "==" || expr.op == "!=") {
      // Numbers compare by value, so 1 == 1.0 holds. Values of unlike types, such as 1 and "1",
      // are unequal without a fault, unlike in the ordering operators.
      bool equal = (a.is_number() && b.is_number()) ? a.get<double>() == b.get<double>() : a == b;
      return expr.op == "==" ? equal : !equal;
    }
    int order;
    if (a.is_number() && b.is_number()) {
      double x = a.get<double>(), y = b.get<double>();
      order = x < y ? -1 : x > y ? 1 : 0;
    } else if (a.is_string() && b.is_string()) {
      // Compares bytes without regard to language or case: "Z" comes before "a".
      order = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
    } else {
      fault(expr.offset, fmt::format("cannot compare {} with {} using \"{}\"", a.type_name(),
                                     b.type_name(), expr.op));
    }
    if (expr.op == "<") return order < 0;
    if (expr.op == "<=") return order <= 0;
    if (expr.op == ">") return order > 0;
    return order >= 0;
  }

  json filter(const Expr& expr) {
    json value = evaluate(*expr.left);
    auto arity = [&](size_t wanted) {
      if (expr.arguments.size() != wanted)
        fault(expr.offset,
              fmt::format("\"{}\" takes {} argument{}", expr.op, wanted, wanted == 1 ? "" : "s"));
    };
    // Null has length 0, so a missing list can be tested like an empty one. Texts count code
    // points, not bytes.
    if (expr.op == "length") {
      arity(0);
      if (value.is_null()) return 0;
      if (value.is_string()) return code_points(value.get_ref<const std::string&>());
      if (value.is_array() || value.is_object()) return value.size();
      fault(expr.offset, fmt::format("\"length\" of a {}", value.type_name()));
    }
    if (expr.op == "first") {
      arity(0);
      if (value.is_array()) return value.empty() ? json() : value.front();
      if (value.is_null()) return json();
      fault(expr.offset, fmt::format("\"first\" of a {}", value.type_name()));
    }
    if (expr.op == "replace") {
      arity(2);
      json from = evaluate(*expr.arguments[0]);
      json to = evaluate(*expr.arguments[1]);
      // A missing value becomes empty text before the type checks, though both arguments have been
      // evaluated by then.
      if (value.is_null()) return "";
      if (!value.is_string() || !from.is_string() || !to.is_string())
        fault(expr.offset, "\"replace\" works on texts");
      std::string text = value.get<std::string>();
      const auto& needle = from.get_ref<const std::string&>();
      const auto& with = to.get_ref<const std::string&>();
      // An empty needle would be found at the same position again and again, and the loop below
      // would not end.
      if (needle.empty()) return text;
      std::string result;
      size_t pos = 0;
      // Works from left to right and does not search inserted text again: replacing "aa" with "b"
      // in "aaa" gives "ba".
      for (size_t hit; (hit = text.find(needle, pos)) != std::string::npos;
           pos = hit + needle.size())
        result.append(text, pos, hit - pos).append(with);
      result.append(text, pos);
      return result;
    }
    // The result is always text, which Print relies on when it appends it unescaped. Texts come
    // with their quotes, numbers and booleans without, and null becomes an empty quoted text.
    if (expr.op == "js") {
      arity(0);
      if (value.is_null()) return script_string("");
      if (value.is_string()) return script_string(value.get_ref<const std::string&>());
      if (value.is_number() || value.is_boolean()) return value.dump();
      fault(expr.offset, fmt::format("\"js\" of a {}", value.type_name()));
    }
    fault(expr.offset, fmt::format("unknown filter \"{}\"", expr.op));
  }

  const json& context_;
  std::vector<json> scopes_;
};

std::string locate(std::string_view source, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

// Each input byte is mapped once, so existing references are escaped again: "&lt;" becomes
// "&amp;lt;". Both quote marks are covered, which suits attributes quoted either way. Bytes of
// multi-byte characters match no case and pass unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      case '/':
        out += "&#x2F;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string script_string(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
      case '>':
      case '&':
        // Keeps "</script>" and "<!--" from ending or changing the script element.
        out += fmt::format("\\u{:04X}", c);
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end a line in older script engines.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two remaining bytes of the character; the loop's own step passes the first.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

util::Result<std::string> render_template(std::string_view source, const nlohmann::json& context,
                                          std::string_view name) {
  try {
    // The tree holds its own copies of texts and names, so it outlives the temporary Parser.
    Body body = Parser(source).parse();
    std::string out;
    Renderer(context).render(body, out);
    return out;
  } catch (const TemplateFault& f) {
    return util::fail(fmt::format("{} {}: {}", name, locate(source, f.offset), f.message));
  }
}

}  // namespace site
