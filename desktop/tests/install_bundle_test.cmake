# Installs the built application into a fresh prefix and checks what desktops read there: the
# executable, the desktop entry, the icons in the hicolor theme and the AppStream metainfo, the
# last two through their own validators.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DVERSION=... -P install_bundle_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

function(check_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
  endif()
endfunction()

check_run(test -x "${PREFIX}/bin/brivella-cresk-desktop")
set(entry "${PREFIX}/share/applications/brivella-cresk-desktop.desktop")
check_run(desktop-file-validate "${entry}")
file(STRINGS "${entry}" lines)
foreach(line "Name=Brivella Cresk" "Exec=brivella-cresk-desktop" "Icon=brivella-cresk-desktop")
  list(FIND lines "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks \"${line}\"")
  endif()
endforeach()

set(metainfo "${PREFIX}/share/metainfo/app.brivellacresk.desktop.metainfo.xml")
check_run(appstreamcli validate --no-net "${metainfo}")
file(READ "${metainfo}" text)
string(FIND "${text}" "<release version=\"${VERSION}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the metainfo does not announce version ${VERSION}:\n${text}")
endif()

# Each icon is a PNG of its folder's size (width and height are bytes 16 to 23 of the header).
foreach(size 32 128 256)
  set(icon "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/brivella-cresk-desktop.png")
  if(NOT EXISTS "${icon}")
    message(FATAL_ERROR "no ${size} pixel icon at ${icon}")
  endif()
  file(READ "${icon}" header LIMIT 24 HEX)
  math(EXPR expected "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${expected}" 2 -1 digits)
  string(LENGTH "${digits}" length)
  math(EXPR pad "8 - ${length}")
  string(REPEAT "0" ${pad} zeros)
  set(dimension "${zeros}${digits}")
  string(TOLOWER "89504e470d0a1a0a0000000d49484452${dimension}${dimension}" png)
  if(NOT header STREQUAL png)
    message(FATAL_ERROR "${icon} is not a ${size} × ${size} PNG (header ${header})")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
