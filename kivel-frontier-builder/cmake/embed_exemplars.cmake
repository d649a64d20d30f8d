# Writes the exemplar documents into one C++ source as byte arrays, so their exact bytes (CR LF
# line ends included) are part of the library. Run as a script:
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.json;b.json;...> -P embed_exemplars.cmake
# The inputs come in catalogue order; the source defines embedded_exemplar_documents().
set(body "")
set(views "")
set(index 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Eighty bytes a line keep the generated source readable in a diff tool.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){80})" "\\1\n    " bytes "${bytes}")
  get_filename_component(name "${input}" NAME)
  string(APPEND body "// ${name}\nconstexpr char kDocument${index}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND views "      std::string_view(kDocument${index}, ${size}),\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated at build time from kivel-frontier-builder/exemplars/; do not edit.\n")
string(APPEND text "#include <array>\n#include <span>\n#include <string_view>\n\n")
string(APPEND text "namespace kivel::frontier_builder {\nnamespace {\n${body}}  // namespace\n\n")
string(APPEND text "std::span<const std::string_view> embedded_exemplar_documents() {\n")
string(APPEND text "  static constexpr std::array<std::string_view, ${index}> kDocuments{\n${views}  };\n")
string(APPEND text "  return kDocuments;\n}\n\n}  // namespace kivel::frontier_builder\n")
# Only a changed text is written, so an unchanged catalogue does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
