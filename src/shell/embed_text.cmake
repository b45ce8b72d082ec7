# Run at build time: writes the text of INPUT into OUTPUT as a C++ header that defines
# `inline constexpr std::string_view NAME` holding it, as a raw string literal.
#   INPUT, OUTPUT, NAME
file(READ ${INPUT} text)
set(delimiter "corvane_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "embed: ${INPUT} holds the raw string's end \")${delimiter}\"")
endif()
file(WRITE ${OUTPUT}.new
  "// Generated from ${INPUT} at build time; edit that file instead.\n"
  "#pragma once\n#include <string_view>\n"
  "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n")
# Only a changed text touches the header, so an unchanged script compiles nothing again.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
