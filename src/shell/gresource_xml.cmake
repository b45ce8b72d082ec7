# Writes a .gresource.xml listing every regular file under DIRECTORY with prefix PREFIX.
# Run by corvane_add_gresource at build time: cmake -DDIRECTORY= -DPREFIX= -DOUTPUT= -P
if(NOT IS_DIRECTORY "${DIRECTORY}")
  message(FATAL_ERROR "resource folder ${DIRECTORY} does not exist")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIRECTORY}" "${DIRECTORY}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(file IN LISTS files)
  # Names are written as XML text: escape the characters XML reserves.
  string(REPLACE "&" "&amp;" name "${file}")
  string(REPLACE "<" "&lt;" name "${name}")
  string(REPLACE ">" "&gt;" name "${name}")
  string(APPEND xml "    <file>${name}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
# Only touch the file when it changes, so an unchanged folder does not look newer.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL xml)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${xml}")
