// The website's template language: the small engine the built-in page designs are written in.
//
//   {{ expr }}                      prints a value, HTML-escaped (& < > " ' / become entities)
//   {% if expr %} {% elif expr %} {% else %} {% endif %}
//   {% for name in expr %} ... {% endfor %}   with loop.first, loop.last, loop.index, loop.index0
//   {% set name = expr %}           a local name, visible to the end of the enclosing block
//   {# ... #}                       a comment
//
// Expressions: names with dotted access to record keys and list items by number
// (galleries.0.photos.0.src); text in single or double quotes; numbers; true, false, none;
// parentheses; `or`, `and` (short-circuit, answering the deciding operand), `not`; the
// comparisons == != < <= > >=; and the filters `length`, `first` and `replace(from, to)` (also
// with the named arguments from= and to=), which bind tighter than comparisons. The filter `js`
// makes a text (or number, flag, none) into a script literal for use inside a <script> element:
// `{{ site_title | js }}` prints a double-quoted string, escaped for script context and not
// HTML-escaped; as the last filter of a print it is the one way a value enters a script. An empty
// text, list or record, zero, false and none count as false. A name or key that is not there is
// none and prints as nothing.
//
// Errors (a malformed template, an unknown filter, an unclosed block, a comparison of a text
// with a number) name the line and column of the offending place. Rendering is pure: the
// context is read, never changed; any thread may render.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace site {

// Renders `source` with the values of `context` (a JSON object). `name` labels errors
// ("index.html line 3, column 7: unknown filter \"lenght\"").
util::Result<std::string> render_template(std::string_view source, const nlohmann::json& context,
                                          std::string_view name = "template");

// The HTML escape every printed value goes through.
std::string escape_html(std::string_view text);

// `text` as a double-quoted script string literal that is safe inside a <script> element:
// backslash, both quotes, CR, LF, other control characters, "<", ">", "&", U+2028 and U+2029
// escaped. What the `js` filter prints.
std::string script_string(std::string_view text);

}  // namespace site
