# Writes a C++ source that holds files as byte arrays, for the website's page designs and the
# files a published page loads beside it. Run at every build; the source is rewritten only when
# a file changed, so nothing recompiles otherwise.
#   cmake -DOUT=out.cpp -DFILES="key=path|key=path" -P embed_files.cmake
# The source defines site::embedded_file(key) (declared in site/embedded_files.h).

set(body "")
set(table "")
set(index 0)
string(REPLACE "|" ";" entries "${FILES}")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} key)
  math(EXPR from "${split} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "embed_files: ${path} is missing (for \"${key}\"; run scripts/deps for "
                        "the page libraries)")
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${key}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Made by embed_files.cmake at build time; do not edit.
#include \"site/embedded_files.h\"

#include <utility>

namespace site {
namespace {

${body}
const std::pair<std::string_view, std::string_view> kFiles[] = {
${table}};

}  // namespace

std::optional<std::string_view> embedded_file(std::string_view key) {
  for (const auto& [name, bytes] : kFiles) {
    if (name == key) return bytes;
  }
  return std::nullopt;
}

}  // namespace site
")

file(WRITE "${OUT}.new" "${source}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
