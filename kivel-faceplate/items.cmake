# The face's items: texts and cards, sized and scroll wrappers, the meter and op picker cells,
# label fitting and the accessible face cell, on the primitives of kivel-design. Kept apart from
# CMakeLists.txt so the editor's other families add their files without touching these lines.
target_sources(kivel_faceplate PRIVATE
  src/text_card.cpp
  src/fit_label.cpp
  src/wrappers.cpp
  src/face_cell.cpp)
target_link_libraries(kivel_faceplate PUBLIC kivel_design_face)

# Headless frames only, no X server.
kivel_test(kivel_faceplate_primitive_tests
  SOURCES
    tests/text_card_test.cpp
    tests/fit_label_test.cpp
    tests/wrappers_test.cpp
    tests/face_cell_test.cpp
    tests/face_items_test.cpp
    tests/golden_items_test.cpp
  DEPS kivel_faceplate kivel_test_home kivel_gui_test_support)
kivel_golden_test(kivel_faceplate_primitive_tests)
if(TARGET kivel_faceplate_primitive_tests)
  target_include_directories(kivel_faceplate_primitive_tests PRIVATE ${PROJECT_SOURCE_DIR}/kivel-design/tests)
  target_compile_definitions(kivel_faceplate_primitive_tests PRIVATE KIVEL_FACEPLATE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endif()
