# The Windows host, cross-built with mingw-w64 (preset "win32", toolchain cmake/mingw-w64.cmake).
# Debian has no mingw build of Qt, SQLite or OpenSSL, so only the Qt-free parts are built here:
# the engine's core, the portable host rules, the Win32 host over a stub engine, and the
# Qt-free Windows pieces of the application's platform. Every library is static, and every
# test program runs under wine (label "win32"), with a plain GoogleTest main.

enable_language(RC)
set(CMAKE_AUTOMOC OFF)
set(CMAKE_AUTORCC OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

# One self-contained .exe per program: the shared libraries of the native build are static here.
function(mv_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;LINK;PUBLIC_LINK" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINK} PRIVATE ${ARG_LINK})
  mv_target_defaults(${name})
endfunction()

if(MIRELVOSS_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # One wine prefix, wineserver and virtual display for the whole run of the tests.
  set(MV_WINE_STATE ${CMAKE_BINARY_DIR}/wine)
  set(MV_WINE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/wine_tests.sh)
  add_test(NAME win32_wine_start COMMAND ${MV_WINE_SCRIPT} start ${MV_WINE_STATE})
  add_test(NAME win32_wine_stop COMMAND ${MV_WINE_SCRIPT} stop ${MV_WINE_STATE})
  set_tests_properties(win32_wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
  set_tests_properties(win32_wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
  set_tests_properties(win32_wine_start win32_wine_stop PROPERTIES
    LABELS win32 SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_session)

  # mv_test(<name> SOURCES ... [LINK ...] [LABELS ...] [TIMEOUT s]): a test program run under wine.
  function(mv_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE gtest_main gtest ${ARG_LINK})
    mv_target_defaults(${name})
    add_test(NAME ${name} COMMAND ${MV_WINE_SCRIPT} run ${MV_WINE_STATE} $<TARGET_FILE:${name}>)
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "win32;${ARG_LABELS}"
      FIXTURES_REQUIRED wine RESOURCE_LOCK wine_session SKIP_RETURN_CODE 77)
  endfunction()
endif()

# nlohmann's JSON is headers only: the cross build reads Debian's copy from a folder that holds
# it alone, so that no other header of this machine is found.
set(mv_native_include ${CMAKE_BINARY_DIR}/native-include)
file(MAKE_DIRECTORY ${mv_native_include})
file(CREATE_LINK /usr/include/nlohmann ${mv_native_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${mv_native_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
# The Qt-free code of the application that has no Windows-only part: the strict JSON readers,
# the wire records (their generator is built for this machine) and the media sniffer.
add_subdirectory(base)
add_subdirectory(app/gen)
add_subdirectory(app/core/media/sniff)

add_subdirectory(engine/core)
add_subdirectory(host/common)
add_subdirectory(host/win32)
add_subdirectory(app/platform/dib)
add_subdirectory(app/platform/windows)
if(MIRELVOSS_TESTS)
  add_subdirectory(tests/host/win32)
  add_subdirectory(tests/app/platform/dib)
  add_subdirectory(tests/app/platform/windows)
  # The tests of the Qt-free application code, as they are, so that a fault only Windows shows
  # (sizes, paths, line ends) shows here.
  add_subdirectory(tests/engine/core)
  add_subdirectory(tests/host/common)
  add_subdirectory(tests/app/gen)
  mv_test(strict_json_test SOURCES tests/base/strict_json_test.cpp LINK mv_strict_json)
  mv_test(core_media_sniff_test SOURCES tests/app/core/media/sniff_test.cpp
    LINK mv_core_media_sniff)
endif()
