// Renders the six built-in page designs with one template context, for looking at them in a
// browser and for the end-to-end checks of the pages:
//
//   cresk-render-site-templates CONTEXT.json OUT_DIR
//
// writes OUT_DIR/<name>.html for each design and the files the pages load beside them
// (OUT_DIR/assets/...). Not part of the application; the build of the site does the same with
// the catalogue's own context.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "site/template.h"
#include "site/templates.h"

namespace {

bool write(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "could not write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " CONTEXT.json OUT_DIR\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "could not read " << argv[1] << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json context = nlohmann::json::parse(text.str(), nullptr, false);
  if (!context.is_object()) {
    std::cerr << argv[1] << ": not a JSON object\n";
    return 1;
  }
  const std::filesystem::path out = argv[2];
  bool ok = true;
  for (const auto& design : site::builtin_templates()) {
    auto page = site::render_template(design.text, context, "site.html");
    if (!page) {
      std::cerr << design.name << ": " << page.error().message() << "\n";
      ok = false;
      continue;
    }
    ok = write(out / (std::string(design.name) + ".html"), *page) && ok;
  }
  for (const auto& file : site::builtin_templates().front().files)
    ok = write(out / std::string(file.path), file.bytes) && ok;
  return ok ? 0 : 1;
}
