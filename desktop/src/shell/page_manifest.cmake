# Writes the GResource manifest of the page's files: every file under PAGE_DIR (the folders
# named "test", which hold the page's own node tests, left out), the bundle of the page's
# modules in BUNDLE_DIR (main.bundle.js, the one script index.html loads) and every file under
# VENDOR_DIR, served under "vendor/". Run at every build, so a file added to any of them is
# embedded without anyone editing a list; the manifest is rewritten only when it changes.
#   cmake -DPAGE_DIR=... -DBUNDLE_DIR=... -DVENDOR_DIR=... -DOUT=... -P page_manifest.cmake

function(xml_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(add_entries root alias_prefix)
  if(NOT IS_DIRECTORY "${root}")
    return()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT files)
  foreach(relative IN LISTS files)
    if(relative MATCHES "(^|/)test/" OR relative MATCHES "(^|/)\\.")
      continue()
    endif()
    set(compressed "")
    if(relative MATCHES "\\.(html|js|mjs|css|json|map|svg|txt)$")
      set(compressed " compressed=\"true\"")
    endif()
    xml_escape("${alias_prefix}${relative}" alias)
    xml_escape("${root}/${relative}" path)
    string(APPEND entries "    <file alias=\"${alias}\"${compressed}>${path}</file>\n")
  endforeach()
  set(entries "${entries}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${BUNDLE_DIR}/main.bundle.js")
  message(FATAL_ERROR "the page's bundle ${BUNDLE_DIR}/main.bundle.js is missing (scripts/bundle makes it)")
endif()
set(entries "")
add_entries("${PAGE_DIR}" "")
add_entries("${BUNDLE_DIR}" "")
add_entries("${VENDOR_DIR}" "vendor/")
set(manifest "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/cresk/page\">\n${entries}  </gresource>\n</gresources>\n")

file(WRITE "${OUT}.new" "${manifest}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
