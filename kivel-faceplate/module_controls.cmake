# The module strip's controls: rail rows and module tabs, the oscillator waveform picker and the
# sample slot, on the primitives of kivel-design. Kept apart from CMakeLists.txt so the editor's
# other families add their files without touching these lines.
target_sources(kivel_faceplate PRIVATE
  src/controls/rail.cpp
  src/controls/oscillator_picker.cpp
  src/controls/sample_slot.cpp)
target_link_libraries(kivel_faceplate PUBLIC kivel_design_face)

if(TARGET kivel_faceplate_tests)
  target_sources(kivel_faceplate_tests PRIVATE
    tests/controls/rail_test.cpp
    tests/controls/oscillator_picker_test.cpp
    tests/controls/sample_slot_test.cpp
    tests/controls/module_controls_golden_test.cpp)
endif()
