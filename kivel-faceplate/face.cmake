# The face builder: panels and stacks, the routing map.
target_sources(kivel_faceplate PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/face/panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/face/routing.cpp)
