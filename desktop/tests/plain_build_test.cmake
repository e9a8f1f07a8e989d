# Configures a fresh build tree with nothing but CMake, builds the page's file list and checks
# that the page libraries and the bundle of the page's modules are in it.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P plain_build_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -DCRESK_TESTS=OFF
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring failed (${status}):\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target cresk_page_manifest
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building the page's file list failed (${status}):\n${output}")
endif()
file(READ "${WORK_DIR}/desktop/src/shell/page.gresource.xml" manifest)
foreach(alias vendor/pdfjs/pdf.min.mjs vendor/pdfjs/pdf.worker.min.mjs
              vendor/pannellum/pannellum.js vendor/leaflet/leaflet.js
              vendor/leaflet.markercluster/leaflet.markercluster.js)
  string(FIND "${manifest}" "alias=\"${alias}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the page's file list lacks ${alias}:\n${manifest}")
  endif()
endforeach()
string(FIND "${manifest}" "alias=\"main.bundle.js\" compressed=\"true\">${WORK_DIR}/page-bundle/main.bundle.js<" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the page's file list lacks the bundle main.bundle.js:\n${manifest}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
