// The six built-in page designs: each renders with an empty and with a hostile context, uses
// every value of the build's context, keeps outside text out of markup and script, and lays out
// its galleries as its design says.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "site/template.h"
#include "site/templates.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace {

using nlohmann::json;

// The name goes into both paths, so photo("g-p0", ...) gives images/g/g-p0.jpg and
// thumbs/g/g-p0.jpg. The folder g is fixed, whatever gallery the photo is put in.
json photo(const std::string& name, const std::string& caption, int width = 1200, int height = 800,
           bool is360 = false) {
  // nlohmann::json turns a braced list into an object when each element is a pair starting with a
  // string; one element of another shape would make the whole value an array.
  return {{"src", "images/g/" + name + ".jpg"},
          {"thumb", "thumbs/g/" + name + ".jpg"},
          {"caption", caption},
          {"width", width},
          {"height", height},
          {"is360", is360}};
}

// Photos and captions are numbered from 0, so a test that looks for "Caption 2" needs a gallery of
// at least three photos.
json gallery(const std::string& name, const std::string& slug, int photos, int cover_focus = 30) {
  // Starting from an explicit array matters for zero photos: a default json is null and would stay
  // null if nothing were pushed.
  json list = json::array();
  for (int i = 0; i < photos; ++i)
    list.push_back(photo(slug + "-p" + std::to_string(i), "Caption " + std::to_string(i)));
  return {{"name", name}, {"slug", slug}, {"cover_focus", cover_focus}, {"photos", list}};
}

// A context whose every value is a marker that can be found again in the page.
json marker_context() {
  // Tests take their own copy and change single values. The raw about text has a different marker
  // from the two paragraphs, so a page can be shown to use the paragraphs and not the raw text.
  // Tests reach into galleries[0], and the hostile one into photos[1], so the list must keep a
  // gallery with at least two photos.
  return {{"site_title", "TitleMark"},
          {"site_url", "https://urlmark.example"},
          {"tagline", "TaglineMark"},
          {"photographer_name", "NameMark"},
          {"year", "2031"},
          {"about_text", "AboutTextMark"},
          {"about_paragraphs", {"ParaOneMark", "ParaTwoMark"}},
          {"portrait_url", "assets/portrait.jpg"},
          {"contact_email", "mailmark@example.com"},
          {"contact_phone", "PhoneMark"},
          {"socials",
           {{{"name", "SocialMark"}, {"url", "https://socialmark.example"}, {"icon", "linkedin"}}}},
          {"galleries", {gallery("GalleryMark", "gallery-mark", 5, 37)}},
          {"accent_color", "#a1b2c3"},
          {"font_heading", "Heading Mark"},
          {"font_body", "Body Mark"},
          {"show_captions", true},
          {"watermark_text", "WatermarkMark"}};
}

// ASSERT cannot be used in a function that returns a value, so a failed rendering is recorded with
// EXPECT and an empty page is returned. Checks that some text is absent then pass on that empty
// page, but the test has already failed here.
std::string render(const site::SiteTemplate& design, const json& context) {
  auto page = site::render_template(design.text, context, "site.html");
  EXPECT_TRUE(page) << design.name << ": " << page.error().message();
  return page ? *page : std::string();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches would count too: "aa"
  // is found twice in "aaa". The parts counted here cannot overlap themselves, and "<figure"
  // matches neither "<figcaption" nor "</figure".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The text of every inline script element of a page, in order.
std::vector<std::string> inline_scripts(const std::string& page) {
  std::vector<std::string> scripts;
  // The opening tag must match exactly, so script elements with attributes, such as those with a
  // src, are passed over.
  const std::string open = "<script>", close = "</script>";
  // The loop has no step of its own; the body moves the position on to the closing tag, and
  // without that the same element would be found forever.
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    size_t end = page.find(close, at);
    if (end == std::string::npos) break;
    // For "<script>x</script>" at is 0 and end is 9, so the text starts at 8 and is 9 - 0 - 8 = 1
    // character long. It stops at the first closing tag, so a value that brought its own closing
    // tag into a string would cut the script short.
    scripts.push_back(page.substr(at + open.size(), end - at - open.size()));
    at = end;
  }
  return scripts;
}

// Later checks index into the list, so they depend on the order compared here: 1 is editorial and
// 2 is noir. Lookup goes by name, not label, and neither folds case nor trims spaces, which is why
// "Mono" and " mono" find nothing.
TEST(SiteTemplates, SixDesignsInTheirFixedOrderFoundByExactName) {
  const auto& designs = site::builtin_templates();
  std::vector<std::string> names, labels;
  for (const auto& d : designs) {
    names.emplace_back(d.name);
    labels.emplace_back(d.label);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"mono", "editorial", "noir", "gallery-white",
                                             "frontline", "album"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"Mono", "Editorial", "Noir", "Gallery White",
                                              "Frontline", "Album"}));
  EXPECT_EQ(designs[1].description, "Newspaper serif — photojournalism");
  EXPECT_EQ(designs[2].native_theme, "dark");
  ASSERT_NE(site::find_builtin_template("gallery-white"), nullptr);
  EXPECT_EQ(site::find_builtin_template("Mono"), nullptr);
  EXPECT_EQ(site::find_builtin_template(" mono"), nullptr);
  // Six designs, not one recoloured: no two share their markup.
  for (size_t i = 0; i < designs.size(); ++i)
    for (size_t j = i + 1; j < designs.size(); ++j) EXPECT_NE(designs[i].text, designs[j].text);
  // The panorama viewer the pages load lies beside them.
  ASSERT_EQ(designs[0].files.size(), 2u);
  // The same path is looked for in each rendered page by the next test, so the file's place and
  // the pages' reference have to change together.
  EXPECT_EQ(designs[0].files[0].path, "assets/pannellum/pannellum.js");
  EXPECT_NE(designs[0].files[0].bytes.find("pannellum"), std::string_view::npos);
}

// Missing values print as nothing and a loop over a missing list runs zero times, so what remains
// is the fixed frame of the page, which must be there without any site data.
TEST(SiteTemplates, EveryDesignRendersAnEmptyContextAsACompletePage) {
  for (const auto& design : site::builtin_templates()) {
    SCOPED_TRACE(design.name);
    // The engine drops {# ... #} as a comment, so an include line left unexpanded would vanish
    // from the page without an error. It has to be looked for in the design's own text.
    EXPECT_EQ(design.text.find("{#include"), std::string::npos);
    std::string page = render(design, json::object());
    // The closing quote in each id keeps it exact: id="lb" is not satisfied by id="lb-img".
    for (const char* part : {"<title></title>",
                             "id=\"lb\"",
                             "id=\"lb-img\"",
                             "id=\"lb-pano\"",
                             "id=\"lb-cap\"",
                             "class=\"x\"",
                             "id=\"cform\"",
                             "id=\"cf-name\"",
                             "id=\"cf-email\"",
                             "id=\"cf-msg\"",
                             "class=\"cf-send\"",
                             "id=\"pbar\"",
                             "id=\"i-instagram\"",
                             "id=\"i-x\"",
                             "id=\"i-linkedin\"",
                             "id=\"i-facebook\"",
                             "id=\"i-email\"",
                             "href=\"#about\"",
                             "id=\"about\"",
                             "id=\"contact\"",
                             "Toggle light / dark",
                             "bcx-theme",
                             "assets/pannellum/pannellum.js"})
      EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(page.find("<figure"), std::string::npos);
    // The js filter writes a missing value as "", which keeps the assignment valid script;
    // printing nothing would leave a hole after the colon.
    EXPECT_NE(page.find("siteUrl: \"\""), std::string::npos);
    // With no theme in the context the script starts from the design's own one; for noir this
    // looks for theme: "dark".
    EXPECT_NE(page.find(std::string("theme: \"") + std::string(design.native_theme) + "\""),
              std::string::npos);
  }
}

TEST(SiteTemplates, EveryDesignUsesEveryValueOfTheContextExceptTheRawAboutText) {
  const json context = marker_context();
  for (const auto& design : site::builtin_templates()) {
    SCOPED_TRACE(design.name);
    std::string page = render(design, context);
    for (const char* part :
         {"<title>TitleMark</title>",
          "title: \"TitleMark\"",
          "siteUrl: \"https://urlmark.example\"",
          "TaglineMark",
          "NameMark",
          "2031",
          "ParaOneMark</p>",
          "ParaTwoMark</p>",
          "src=\"assets&#x2F;portrait.jpg\" alt=\"NameMark\"",
          "href=\"mailto:mailmark@example.com\"",
          "email: \"mailmark@example.com\"",
          "PhoneMark",
          "href=\"https:&#x2F;&#x2F;socialmark.example\" target=\"_blank\" rel=\"noopener\" "
          "title=\"SocialMark\"",
          "href=\"#i-linkedin\"",
          "href=\"#gallery-mark\">GalleryMark</a>",
          "id=\"gallery-mark\"",
          "--accent: #a1b2c3",
          "family=Heading+Mark:",
          "family=Body+Mark:",
          "\"Heading Mark\"",
          "\"Body Mark\"",
          "<figcaption>Caption 1</figcaption>",
          "WatermarkMark"})
      EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(page.find("AboutTextMark"), std::string::npos);
    // Five photos: five figures for the lightbox, each with its web image and caption.
    EXPECT_EQ(count(page, "<figure"), 5u);
    // The marker ends after the space, before the number, so it counts the captions of all five
    // photos at once.
    EXPECT_EQ(count(page, "data-cap=\"Caption "), 5u);
    // The second percentage is the gallery's cover_focus, set to 37 in the marker context instead
    // of the helper's default 30, so a design that ignored the value would not pass.
    EXPECT_NE(page.find("50% 37%"), std::string::npos);
  }
}

TEST(SiteTemplates, HostileTextStaysTextInMarkupAndInScript) {
  json context = marker_context();
  // One title carries the characters that markup escapes, a line break, U+2028 and a closing
  // script tag, because it is printed both in the title element and inside a script string.
  context["site_title"] = "<&\"'/>\nline two\u2028</script><script>alert(1)</script>";
  // The final backslash would escape the closing quote of the script string if it were printed as
  // it is.
  context["site_url"] = "https://x.example/'\"\\";
  context["contact_email"] = "a@b.c</script>";
  context["tagline"] = "<b>bold</b>";
  context["galleries"][0]["photos"][1]["caption"] = "<img src=x onerror=alert(1)>";
  // The leading quote and bracket would end an attribute and its tag, after which the svg would be
  // read as an element.
  context["galleries"][0]["name"] = "\"><svg onload=alert(1)>";
  testing_support::TempDir dir;
  for (const auto& design : site::builtin_templates()) {
    SCOPED_TRACE(design.name);
    std::string page = render(design, context);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find("<svg onload"), std::string::npos);
    EXPECT_EQ(page.find("<b>bold"), std::string::npos);
    // This sequence can only appear if the title was printed raw, since markup changes both < and
    // / and the script form changes <.
    EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
    // Absence alone would also hold if the caption were dropped, so the escaped form must be
    // present as well.
    EXPECT_NE(page.find("data-cap=\"&lt;img src=x onerror=alert(1)&gt;\""), std::string::npos);
    EXPECT_NE(page.find("<title>&lt;&amp;&quot;&#x27;&#x2F;&gt;\nline two"), std::string::npos);
    EXPECT_NE(page.find("title: \"\\u003C\\u0026\\\"\\'/\\u003E\\nline two\\u2028"),
              std::string::npos);
    // Every inline script still parses: a line break in the title must not end a string.
    auto scripts = inline_scripts(page);
    // Without a lower bound a page whose scripts were not found would skip the loop and pass.
    ASSERT_GE(scripts.size(), 3u);
    for (size_t i = 0; i < scripts.size(); ++i) {
      auto file = dir / (std::string(design.name) + "-" + std::to_string(i) + ".js");
      testing_support::write_file(file, scripts[i]);
      // node --check parses a file without running it, so the hostile text is never executed. The
      // machine that runs this test needs node.
      auto checked = util::run_process({"node", "--check", file.string()});
      ASSERT_TRUE(checked) << checked.error().message();
      EXPECT_TRUE(checked->succeeded()) << file << ": " << checked->err;
    }
  }
}

// The setting removes the visible caption line only; data-cap, which the lightbox figures carry,
// and the image's alt text stay filled.
TEST(SiteTemplates, CaptionLinesFollowTheSettingWhileViewersKeepTheCaption) {
  json context = marker_context();
  context["show_captions"] = false;
  for (const auto& design : site::builtin_templates()) {
    SCOPED_TRACE(design.name);
    std::string page = render(design, context);
    EXPECT_EQ(page.find("<figcaption"), std::string::npos);
    EXPECT_NE(page.find("data-cap=\"Caption 2\""), std::string::npos);
    EXPECT_NE(page.find("alt=\"Caption 2\""), std::string::npos);
  }
}

TEST(SiteTemplates, GalleriesSplitIntoLeadAndGridOrFrontlineSplitAndTiles) {
  // The grid container and what part of it holds figures, by design.
  struct Case {
    int photos;
    const char* design;
    // Counted from the grid's tag to the end of the page, so it also requires that no figure
    // follows the grid elsewhere.
    size_t figures_in_grid;  // figures after the grid's opening tag
    bool focus_used;         // the lead or split crops at cover_focus
  };
  // Five designs take the first photo as the lead and put the rest in the grid: 4 photos leave 3.
  // Frontline puts three in its split once it has that many, so 3 leave no tiles and 5 leave 2,
  // while with 2 there is no split and both are tiles. An empty album has no lead, so nothing is
  // cropped.
  const Case cases[] = {
      {1, "mono", 0, true},      {4, "mono", 3, true},          {4, "editorial", 3, true},
      {4, "noir", 3, true},      {4, "gallery-white", 3, true}, {4, "album", 3, true},
      {0, "album", 0, false},    {3, "frontline", 0, true},     {2, "frontline", 2, false},
      {5, "frontline", 2, true},
  };
  // Every design named in a case needs an entry, as at() throws for a missing key.
  const std::map<std::string, std::string> grid_of = {
      {"mono", "class=\"masonry\""},    {"editorial", "class=\"grid\""},
      {"noir", "class=\"strip\""},      {"gallery-white", "class=\"cards\""},
      {"frontline", "class=\"tiles\""}, {"album", "class=\"flow\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.design) + " with " + std::to_string(c.photos) + " photos");
    json context = marker_context();
    context["galleries"] = json::array({gallery("G", "g", c.photos, 41)});
    // The lookup gives nullptr for an unknown name and is dereferenced at once, so a case must use
    // a design's exact name.
    std::string page = render(*site::find_builtin_template(c.design), context);
    size_t grid = page.find(grid_of.at(c.design));
    // This has to stop the test, because substr throws when it is given npos as its start.
    ASSERT_NE(grid, std::string::npos);
    EXPECT_NE(page.find("data-rows", grid), std::string::npos);
    EXPECT_EQ(count(page.substr(grid), "<figure"), c.figures_in_grid);
    // Together with the count in the grid this shows that each photo has one figure: none is lost
    // between lead and grid and none is shown twice.
    EXPECT_EQ(count(page, "<figure"), static_cast<size_t>(c.photos));
    // Comparing two booleans checks both directions: the crop must be there when a lead or split
    // uses it and absent when none does.
    EXPECT_EQ(page.find("50% 41%") != std::string::npos, c.focus_used);
    if (std::string(c.design) == "frontline") {
      EXPECT_EQ(page.find("class=\"split\"") != std::string::npos, c.photos >= 3);
    }
    // Only these two designs print the number of photos, and they do so for an empty gallery too:
    // "0 memories".
    if (std::string(c.design) == "album" || std::string(c.design) == "noir") {
      EXPECT_NE(page.find(std::to_string(c.photos) +
                          (std::string(c.design) == "album" ? " memories" : " photographs")),
                std::string::npos);
    }
  }
}


// The designs are put together from shared parts (head, menu, gallery, the contact links and
// form, the page's end), each fed by the design's own values and continuing the indentation of
// the line that includes it; a change to a part or to the engine must leave every page exactly
// as it was. The digests are of the pages as they were when every design still held
// its parts itself. A page changed on purpose gets its new digest here, after its rendering was
// looked at (cresk-render-site-templates renders the six).
TEST(SiteTemplates, EveryPageComesOutByteForByteAsRecorded) {
  // 64-bit FNV-1a: enough to tell pages apart, and the same on every machine.
  auto digest = [](const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    // FNV-1a mixes the byte in before multiplying. The unsigned char keeps bytes of 0x80 and above
    // from being sign-extended, and the unsigned product wraps modulo 2^64, so the result does not
    // depend on the platform.
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    // Padding to 16 digits keeps leading zeros, so the text has the same form as the recorded
    // digests.
    return fmt::format("{:016x}", hash);
  };
  json context = marker_context();
  context["socials"].push_back({{"name", "X"}, {"url", "https://x.example"}, {"icon", "x"}});
  context["galleries"] = json::array();
  // The sizes cover an empty gallery, a single photo and both sides of frontline's limit of three,
  // so one page per design passes through all its gallery layouts.
  const std::tuple<const char*, const char*, int, int> galleries[] = {
      {"G0", "g0", 0, 30}, {"G1", "g1", 1, 30}, {"G2", "g2", 2, 30},
      {"G3", "g3", 3, 41}, {"G5", "g5", 5, 37}, {"Big", "big", 9, 12}};
  // Inside this loop count is the number of photos and hides the helper function of that name.
  for (const auto& [name, slug, count, focus] : galleries) {
    // Built without photos because the helper makes them all alike; the loop below adds its own.
    json g = gallery(name, slug, 0, focus);
    // The remainder 1 makes photos 1, 4 and 7 panoramas, so G1 has none, G5 has two and Big three.
    // Photo 8 of Big is 1208 by 792.
    for (int i = 0; i < count; ++i)  // every third a panorama, each of its own size
      g["photos"].push_back(photo(std::string(slug) + "-p" + std::to_string(i),
                                  "Caption " + std::to_string(i), 1200 + i, 800 - i, i % 3 == 1));
    context["galleries"].push_back(g);
  }
  json bare = json::object();
  // The first digest is of the page with the full context, the second of the page with the empty
  // one. A new design needs an entry here, since at() throws without it, and any change to the
  // context above changes the first digests.
  const std::map<std::string, std::pair<std::string, std::string>> recorded = {
      {"mono", {"9bdfa4e2f27a5962", "aba6c5bff0201ec2"}},
      {"editorial", {"593a9aa83bb7c6a9", "131485cb21472cf5"}},
      {"noir", {"af20f54c7279dbd4", "676a16b1410c7728"}},
      {"gallery-white", {"317fd39ea1aecde1", "92901da7328e98dd"}},
      {"frontline", {"1a7c3cf07dbe6c24", "c3a4747334393991"}},
      {"album", {"d873ebdb28f7e5cd", "ae2dd818098983e1"}},
  };
  for (const auto& design : site::builtin_templates()) {
    SCOPED_TRACE(design.name);
    const auto& [full, empty] = recorded.at(std::string(design.name));
    EXPECT_EQ(digest(render(design, context)), full);
    EXPECT_EQ(digest(render(design, bare)), empty);
  }
}

}  // namespace
