// The website's template language, row by row: what a snippet renders to with a context, or
// the error it reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "site/template.h"

namespace {

using nlohmann::json;

// Each row sets exactly one of output and error and leaves the other nullptr. The test chooses its
// branch by output alone, so a row without output must carry an error text: a null one would go
// straight into std::string::find.
struct Row {
  const char* snippet;
  const char* context;  // JSON
  // The test looks at the pointer, not the text: "" means that the snippet must render to nothing,
  // as in the row where every tested value is false.
  const char* output;   // nullptr when an error is expected
  // Searched for anywhere in the message, so a row may give the place or leave it out. Lines and
  // columns count from 1: in "{{ a b }}" the unexpected b is the sixth character, hence column 6.
  const char* error;    // a part of the error's text
};

const Row kRows[] = {
    // Printing, escaping, missing values.
    {"Hi {{ name }}!", R"({"name":"Ann"})", "Hi Ann!", nullptr},
    {"{{ t }}", R"({"t":"<&\"'/>"})", "&lt;&amp;&quot;&#x27;&#x2F;&gt;", nullptr},
    {"[{{ nothing }}][{{ a.b.c }}][{{ list.9 }}]", R"({"list":[1]})", "[][][]", nullptr},
    {"{{ n }} {{ f }} {{ yes }}", R"({"n":42,"f":1.5,"yes":true})", "42 1.5 true", nullptr},
    {"{ not a tag } {{ '{{' }}", "{}", "{ not a tag } {{", nullptr},
    {"a{# hidden {{ x }} #}b", "{}", "ab", nullptr},
    // Dotted keys and numeric indexes.
    {"{{ galleries.0.photos.1.src }}", R"({"galleries":[{"photos":[{"src":"a"},{"src":"b"}]}]})",
     "b", nullptr},
    {"{{ m.0.1 }}", R"({"m":[[1,2]]})", "2", nullptr},
    // Precedence: not > and > or; filters bind tighter than comparisons.
    {"{% if a or b and c %}y{% else %}n{% endif %}", R"({"a":false,"b":true,"c":false})", "n",
     nullptr},
    {"{% if not a and b %}y{% else %}n{% endif %}", R"({"a":false,"b":true})", "y", nullptr},
    {"{% if xs | length >= 2 %}y{% else %}n{% endif %}", R"({"xs":[1,2]})", "y", nullptr},
    {"{% if (a or b) and c %}y{% else %}n{% endif %}", R"({"a":true,"b":false,"c":false})", "n",
     nullptr},
    // Short-circuit: the deciding operand answers, and the other side is never evaluated.
    {"{{ a or 'fallback' }}|{{ b or 'fallback' }}", R"({"a":"","b":"set"})", "fallback|set",
     nullptr},
    {"{% if false and (1 < 'x') %}y{% else %}n{% endif %}", "{}", "n", nullptr},
    {"{% if true or (1 < 'x') %}y{% endif %}", "{}", "y", nullptr},
    // Truth: empty text, list and record, zero and none are false.
    {"{% if s %}1{% endif %}{% if l %}2{% endif %}{% if o %}3{% endif %}{% if z %}4{% endif %}",
     R"({"s":"","l":[],"o":{},"z":0})", "", nullptr},
    // Comparisons.
    {"{% if n > 3 %}a{% endif %}{% if n == 4.0 %}b{% endif %}{% if s != 'x' %}c{% endif %}",
     R"({"n":4,"s":"y"})", "abc", nullptr},
    {"{% if a < b %}y{% endif %}", R"({"a":"apple","b":"banana"})", "y", nullptr},
    // elif chains.
    {"{% if n > 2 %}big{% elif n > 1 %}mid{% else %}small{% endif %}", R"({"n":2})", "mid",
     nullptr},
    // Filters.
    {"{{ xs | length }} {{ t | length }} {{ xs | first }}", R"({"xs":[7,8,9],"t":"héllo"})",
     "3 5 7", nullptr},
    {"[{{ empty | first }}]", R"({"empty":[]})", "[]", nullptr},
    {"{{ t | replace('-', ' ') }}|{{ t | replace(from='a', to='<b>') }}", R"({"t":"a-b-a"})",
     "a b a|&lt;b&gt;-b-&lt;b&gt;", nullptr},
    {"{{ t | replace(' ', '') | length }}", R"({"t":"a b c"})", "3", nullptr},
    // Script literals: escaped for a script element, never HTML-escaped.
    {"var t = {{ t | js }};", R"({"t":"<\/script>\"a\" 'b' \\ &"})",
     R"(var t = "\u003C/script\u003E\"a\" \'b\' \\ \u0026";)", nullptr},
    {"{{ t | js }}", "{\"t\":\"a\\r\\nb\\u0001\u2028c\u2029\"}", R"("a\r\nb\u0001\u2028c\u2029")",
     nullptr},
    {"{{ none | js }} {{ n | js }} {{ f | js }} {{ t | replace('a', '\"') | js }}",
     R"({"n":3,"f":false,"t":"a"})", R"("" 3 false "\"")", nullptr},
    {"{{ t | js | length }}", R"({"t":"<"})", "8", nullptr},
    {"{{ l | js }}", R"({"l":[1]})", nullptr, "line 1, column 8: \"js\" of a array"},
    // Loops and local names.
    {"{% for p in ps %}{% if loop.first %}[{% endif %}{{ loop.index0 }}:{{ p }}"
     "{% if not loop.last %},{% endif %}{% endfor %}]",
     R"({"ps":["x","y","z"]})", "[0:x,1:y,2:z]", nullptr},
    {"{% for g in gs %}{% for p in g.photos %}{{ g.n }}{{ p }}{% endfor %}{% endfor %}",
     R"({"gs":[{"n":"a","photos":[1,2]},{"n":"b","photos":[]}]})", "a1a2", nullptr},
    {"{% for x in missing %}x{% endfor %}ok", "{}", "ok", nullptr},
    {"{% set first = ps | first %}{{ first.src }}", R"({"ps":[{"src":"a.jpg"}]})", "a.jpg",
     nullptr},
    {"{% for p in ps %}{% set v = p %}{% endfor %}[{{ v }}]{{ name }}", R"({"ps":[1],"name":"n"})",
     "[]n", nullptr},
    // Errors name the place.
    {"ok\n  {{ xs | lenght }}", R"({"xs":[]})", nullptr,
     "line 2, column 11: unknown filter \"lenght\""},
    {"{% if a %}x", "{}", nullptr, "line 1, column 4: \"if\" without \"endif\""},
    {"{% for p in ps %}x", "{}", nullptr, "\"for\" without \"endfor\""},
    {"{% endif %}", "{}", nullptr, "line 1, column 4: unexpected \"endif\""},
    {"x {{ a ", "{}", nullptr, "line 1, column 3: \"{{\" is never closed"},
    {"{{ a b }}", "{}", nullptr, "line 1, column 6: unexpected \"b\""},
    {"{{ 'open }}", "{}", nullptr, "unterminated text"},
    {"{{ a + 1 }}", "{}", nullptr, "unexpected character \"+\""},
    {"{% if n > 'x' %}{% endif %}", R"({"n":1})", nullptr, "cannot compare number with string"},
    {"{{ n | first }}", R"({"n":1})", nullptr, "\"first\" of a number"},
    {"{{ t | replace('a') }}", R"({"t":"a"})", nullptr, "\"replace\" takes 2 arguments"},
    {"{% for x in n %}{% endfor %}", R"({"n":5})", nullptr, "\"for\" needs a list"},
    {"{% for in xs %}{% endfor %}", "{}", nullptr, "line 1, column 11: expected \"in\""},
    {"{% set = 1 %}", "{}", nullptr, "expected a name"},
};

// All rows share one test. A row that renders when it should fail, or the reverse, ends the run
// through ASSERT; a wrong text only records a failure and lets the later rows run.
TEST(SiteTemplate, RendersEachRowOrReportsItsError) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.snippet);
    // The context has to be valid JSON, as json::parse throws on anything else and that would end
    // the whole test. The last argument is the name that error messages must begin with.
    auto rendered = site::render_template(row.snippet, json::parse(row.context), "index.html");
    if (row.output) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a successful result. The assertion also guards the dereference on the next line.
      ASSERT_TRUE(rendered) << rendered.error().message();
      EXPECT_EQ(*rendered, row.output);
    } else {
      ASSERT_FALSE(rendered) << "rendered: " << *rendered;
      EXPECT_NE(rendered.error().message().find(row.error), std::string::npos)
          << rendered.error().message();
      // Calling rfind with position 0 tries a match at the very start only, which makes this a
      // "starts with" check; the message must open with the template's name and a space.
      EXPECT_EQ(rendered.error().message().rfind("index.html ", 0), 0u);
    }
  }
}

}  // namespace
