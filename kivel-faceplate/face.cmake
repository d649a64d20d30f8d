# The face builder: panels and stacks, the routing map, the frame and its pages, the cells.
target_sources(kivel_faceplate PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/face/panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/face/routing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/face/face.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/face/pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/face/cells.cpp)

# The face of a large instance built and shown per frame (beside the editor's other benchmarks).
kivel_bench(kivel_faceplate_face_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/face_bench.cpp
  DEPS kivel_faceplate)
if(TARGET kivel_faceplate_face_bench)
  set_target_properties(kivel_faceplate_face_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/kivel-faceplate)
endif()

# The pages' golden images (tests/golden/face_*.png).
kivel_golden_test(kivel_faceplate_face_tests)
