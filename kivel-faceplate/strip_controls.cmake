# The strip option, modulation matrix and voicing controls (included by CMakeLists.txt). Their
# tests need no X server, but for the one under the suite's X server.
target_sources(kivel_faceplate PRIVATE
  src/controls/region.cpp
  src/controls/strip_options.cpp
  src/controls/mod_matrix.cpp
  src/controls/voicing.cpp)
target_link_libraries(kivel_faceplate PUBLIC kivel_wavetable)
if(TARGET kivel_faceplate_items_tests)
  target_sources(kivel_faceplate_items_tests PRIVATE
    tests/controls/strip_options_test.cpp
    tests/controls/mod_matrix_test.cpp
    tests/controls/voicing_test.cpp
    tests/controls/controls_golden_test.cpp)
  kivel_golden_test(kivel_faceplate_items_tests)
endif()
# Under the suite's X server, with the editor tests' lock.
if(TARGET kivel_faceplate_tests)
  target_sources(kivel_faceplate_tests PRIVATE tests/controls/controls_x11_test.cpp)
endif()
