# Helpers shared by every module of the tree.

include(${CMAKE_CURRENT_LIST_DIR}/TestSchedule.cmake)

# Warnings and sanitizers for one of our own targets.
function(mv_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(MIRELVOSS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(MIRELVOSS_SANITIZE)
  # float-cast-overflow is not part of "undefined" in GCC: a double too large for its integer
  # type would pass unseen. The null and alignment checks are left out: they guard every member
  # access and made four fifths of each test program's data and half its code (300 MB programs,
  # slow links), while AddressSanitizer already stops at a null dereference and x86 reads
  # misaligned data correctly.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize=alignment,null
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14 cannot emit the function-type check for coroutine bodies ("Cannot represent a
    # difference across sections"); GCC has no such check.
    add_compile_options(-fno-sanitize=function)
  endif()
endif()

# Build speed (see the README's "Build times"). Unity builds compile a module's sources a batch
# at a time, so the Qt, coroutine and JSON headers are parsed, and their templates instantiated,
# once a batch instead of once a file. In a unity build GCC takes the included sources for
# headers and warns about their internal types; that warning means nothing here.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()
# mold links the test programs, with their debug information, many times faster than ld.bfd.
find_program(MIRELVOSS_MOLD mold)
if(MIRELVOSS_MOLD AND NOT CMAKE_CROSSCOMPILING)
  add_link_options(-fuse-ld=mold)
endif()

# mv_library(<name> [SHARED] SOURCES ... [LINK ...] [PUBLIC_LINK ...])
# A module: one directory, one target.
function(mv_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;LINK;PUBLIC_LINK" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINK} PRIVATE ${ARG_LINK})
  mv_target_defaults(${name})
endfunction()

# mv_test(<name> [XCB] [FILL_FREED] SOURCES ... [LINK ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest program run by CTest. It gets the shared test main, which creates
# the Qt application on the offscreen platform; with XCB, on the X display that scripts/test
# starts (Xvfb), as a person's program runs, with real windows, players and sound. FILL_FREED
# overwrites freed memory as XCB programs do.
function(mv_test name)
  cmake_parse_arguments(ARG "XCB;FILL_FREED" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE mv_test_support ${ARG_LINK})
  mv_target_defaults(${name})
  if(TARGET mv_av)
    # The media library is loaded when first needed, as the program does.
    add_dependencies(${name} mv_av)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Memory still unreachable at exit fails the program. What the system's libraries keep until
  # exit on purpose is listed, each entry with its library and reason, in tests/leaks.supp;
  # programs the tests start inherit both settings.
  set(asan detect_leaks=1:abort_on_error=1)
  set(lsan suppressions=${PROJECT_SOURCE_DIR}/tests/leaks.supp:print_suppressions=0)
  if(ARG_XCB)
    set(platform xcb)
  else()
    set(platform offscreen)
  endif()
  if(ARG_XCB OR ARG_FILL_FREED)
    # Freed memory is overwritten, so that the toolkit's own code (not instrumented) crashes
    # on an object the program freed under it, as a release build does.
    string(APPEND asan :max_free_fill_size=65536)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};ASAN_OPTIONS=${asan};LSAN_OPTIONS=${lsan};UBSAN_OPTIONS=print_stacktrace=1")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  mv_schedule_test(${name})
endfunction()

# Adds <dir> when it holds a CMakeLists.txt; otherwise looks for modules in its
# subdirectories, in name order, so that a new module needs no edit of its parent.
function(mv_add_subdirectories dir)
  if(NOT IS_ABSOLUTE "${dir}")
    set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  endif()
  if(NOT IS_DIRECTORY "${dir}")
    return()
  endif()
  if(EXISTS "${dir}/CMakeLists.txt")
    add_subdirectory("${dir}")
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${dir}/${child}")
      mv_add_subdirectories("${dir}/${child}")
    endif()
  endforeach()
endfunction()

# The headers nearly every module includes: the standard library, Qt's core, painting and widget
# classes, the coroutines, and the base and wire-record headers over them. With
# MIRELVOSS_PCH they are compiled once for all modules (one header for the product, one with the
# test framework for the tests) instead of once per unit. The modules must then be compiled alike:
# the Qt module defines and -pthread (which GLib's modules bring) are given to every one of them.
set(MV_COMMON_HEADERS
  <algorithm> <array> <chrono> <cmath> <coroutine> <cstdint> <deque> <exception> <functional>
  <map> <memory> <optional> <set> <stdexcept> <string> <string_view> <unordered_map> <utility>
  <variant> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QList> <QObject> <QPointer> <QString>
  <QStringList> <QTimer> <QUrl> <QVariant> <QColor> <QEvent> <QImage> <QPainter> <QPainterPath>
  <QKeyEvent> <QMouseEvent> <QWidget> <QLabel> <QAbstractButton> <QVBoxLayout> <QHBoxLayout>
  <QNetworkAccessManager> <QCoro/QCoroTask> <QCoro/QCoroNetworkReply>
  "${PROJECT_SOURCE_DIR}/base/async.h" "${PROJECT_SOURCE_DIR}/base/provider.h"
  "${PROJECT_SOURCE_DIR}/base/clock.h" "${PROJECT_SOURCE_DIR}/base/subscription.h"
  "${PROJECT_SOURCE_DIR}/base/shared_future.h" "${PROJECT_SOURCE_DIR}/base/strict_json.h"
  "${PROJECT_BINARY_DIR}/app/gen/include/app/gen/protocol.h"
  "${PROJECT_BINARY_DIR}/app/gen/include/app/gen/api.h"
  "${PROJECT_SOURCE_DIR}/app/core/log/log.h" "${PROJECT_SOURCE_DIR}/app/core/i18n/t.h"
  "${PROJECT_SOURCE_DIR}/app/core/theme/theme_scope.h" "${PROJECT_SOURCE_DIR}/app/core/net/api.h"
  "${PROJECT_SOURCE_DIR}/app/core/session/session.h")
set(MV_TEST_HEADERS ${MV_COMMON_HEADERS}
  <gtest/gtest.h> <QTest> <QSignalSpy> <QTemporaryDir>
  "${PROJECT_SOURCE_DIR}/tests/support/async_wait.h"
  "${PROJECT_SOURCE_DIR}/tests/support/qt_printers.h"
  "${PROJECT_SOURCE_DIR}/base/manual_clock.h")

# Sets <out> to the programs and libraries defined under <dir>.
function(mv_targets_under dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY)$")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    mv_targets_under(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Sets <out> to whether <target> links Qt, itself or through the targets it links.
function(mv_links_qt target out)
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links interface)
    if(link MATCHES "^Qt6::|^QCoro6::")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${link})
      mv_links_qt(${link} found)
      if(found)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# mv_precompiled_headers(<name> HEADERS ... LINK ...): a target that only compiles the headers.
function(mv_precompiled_headers name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Network QCoro6::Core QCoro6::Network
    nlohmann_json::nlohmann_json ${ARG_LINK})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}
    ${PROJECT_BINARY_DIR}/app/gen/include)
  add_dependencies(${name} mv_gen_headers)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  target_compile_options(${name} PRIVATE -pthread)
  mv_target_defaults(${name})
endfunction()

# Called once every target is defined: every program and library of the tree that links Qt
# shares the precompiled headers.
function(mv_share_precompiled_headers)
  if(NOT MIRELVOSS_PCH)
    return()
  endif()
  set(qt_defines QT_CORE_LIB QT_GUI_LIB QT_WIDGETS_LIB QT_NETWORK_LIB
    $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  mv_precompiled_headers(mv_pch HEADERS ${MV_COMMON_HEADERS})
  if(MIRELVOSS_TESTS)
    mv_precompiled_headers(mv_pch_test HEADERS ${MV_TEST_HEADERS} LINK GTest::gtest)
    # Qt's test library only for its headers: linking it would define the test's own folder.
    target_include_directories(mv_pch_test PRIVATE
      $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(mv_pch_test PRIVATE QT_TESTLIB_LIB)
  endif()
  mv_targets_under(${PROJECT_SOURCE_DIR} targets)
  list(REMOVE_ITEM targets mv_pch mv_pch_test)
  foreach(module IN LISTS targets)
    # The Qt-free modules (they are linked where Qt is not) and a module that hides its
    # symbols, compiled unlike the others, keep to their own headers.
    get_target_property(visibility ${module} CXX_VISIBILITY_PRESET)
    mv_links_qt(${module} uses_qt)
    if(visibility OR NOT uses_qt)
      continue()
    endif()
    get_target_property(dir ${module} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    if(rel MATCHES "^tests(/|$)")
      target_precompile_headers(${module} REUSE_FROM mv_pch_test)
      target_compile_definitions(${module} PRIVATE ${qt_defines} QT_TESTLIB_LIB)
    else()
      target_precompile_headers(${module} REUSE_FROM mv_pch)
      target_compile_definitions(${module} PRIVATE ${qt_defines})
    endif()
    target_compile_options(${module} PRIVATE -pthread)
    # The unit that collects a module's moc output is nearly always empty (each source includes
    # its own); loading the precompiled headers would be all its cost.
    get_target_property(bin ${module} BINARY_DIR)
    set_source_files_properties(${bin}/${module}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${module} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()
