# Helpers shared by every component's CMakeLists.txt.

# kivel_library(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in include/ of the calling directory.
function(kivel_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kivel_test(<target> SOURCES ... [DEPS ...])
# One GoogleTest executable, registered with CTest as one test.
function(kivel_test target)
  if(NOT KIVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_MAIN" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  # kivel_test_home: the test-support headers (scratch folders, the CI-aware skip) for every test.
  if(ARG_NO_MAIN)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock kivel_test_home)
  else()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main kivel_test_home)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
endfunction()

# kivel_bench(<target> SOURCES ... [DEPS ...])
# A Google Benchmark executable; built by the main build, never run by CI.
function(kivel_bench target)
  if(NOT KIVEL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kivel_faust_bench_peers(<target> DIR <dir> PEERS <stem:Class>... [INCLUDE <dir>] [DEPENDS <file>...])
# Benchmark peers compiled by Faust at build time: <dir>/<stem>.dsp becomes the C++ class Class in
# faust/<stem>_faust.hpp under the target's build folder, added to the target with
# KIVEL_BENCH_FAUST=1. Its warnings are Faust's, not ours. Nothing happens without Faust.
function(kivel_faust_bench_peers target)
  cmake_parse_arguments(ARG "" "DIR;INCLUDE" "PEERS;DEPENDS" ${ARGN})
  find_program(KIVEL_FAUST faust)
  if(NOT KIVEL_FAUST OR NOT TARGET ${target})
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/faust)
  set(include_flags "")
  if(ARG_INCLUDE)
    set(include_flags -I ${ARG_INCLUDE})
  endif()
  foreach(peer ${ARG_PEERS})
    string(REPLACE ":" ";" parts ${peer})
    list(GET parts 0 stem)
    list(GET parts 1 class)
    set(header ${out}/${stem}_faust.hpp)
    add_custom_command(
      OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${KIVEL_FAUST} ${include_flags} -lang cpp -cn ${class} ${ARG_DIR}/${stem}.dsp -o ${header}
      DEPENDS ${ARG_DIR}/${stem}.dsp ${ARG_DEPENDS}
      COMMENT "Compiling the ${stem} benchmark peer with Faust"
      VERBATIM)
    target_sources(${target} PRIVATE ${header})
  endforeach()
  target_include_directories(${target} SYSTEM PRIVATE ${out})
  target_compile_definitions(${target} PRIVATE KIVEL_BENCH_FAUST=1)
endfunction()

# kivel_clap_plugin(<target> SOURCES ... [DEPS ...])
# A CLAP plug-in library (<target>.clap) built on kivel_clap: every symbol hidden but `clap_entry`.
function(kivel_clap_plugin target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kivel_clap ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".clap"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(map "${PROJECT_SOURCE_DIR}/kivel-clap/cmake/clap_exports.map")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" "-Wl,--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
