# Helpers shared by every module of the tree.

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

# mv_test(<name> [XCB] SOURCES ... [LINK ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest program run by CTest. It gets the shared test main, which creates
# the Qt application on the offscreen platform; with XCB, on the X display that scripts/test
# starts (Xvfb), as a person's program runs, with real windows, players and sound.
function(mv_test name)
  cmake_parse_arguments(ARG "XCB" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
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
  set(asan detect_leaks=0:abort_on_error=1)
  if(ARG_XCB)
    set(platform xcb)
    # Freed memory is overwritten, so that the toolkit's own code (not instrumented) crashes
    # on an object the program freed under it, as a release build does.
    string(APPEND asan :max_free_fill_size=65536)
  else()
    set(platform offscreen)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=${platform};ASAN_OPTIONS=${asan};UBSAN_OPTIONS=print_stacktrace=1")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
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
