# Run at build time: builds the page with npm and compiles frontend/dist into a C source
# holding a GResource bundle (registered by hand with <C_NAME>_register_resource()).
#   FRONTEND, NPM, GLIB_COMPILE_RESOURCES, PREFIX, C_NAME, OUTPUT
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(JOIN " " text ${ARGN})
    message(FATAL_ERROR "page: '${text}' failed (${status})")
  endif()
endfunction()

# scripts/setup installs the dependencies; a build started without it still works.
if(NOT EXISTS ${FRONTEND}/node_modules)
  run(${NPM} ci --no-audit --no-fund)
endif()
run(${NPM} run build)

set(dist ${FRONTEND}/dist)
if(NOT EXISTS ${dist}/index.html)
  message(FATAL_ERROR "page: the build left no ${dist}/index.html")
endif()

file(GLOB_RECURSE files RELATIVE ${dist} ${dist}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" file "${file}")
  string(REPLACE "<" "&lt;" file "${file}")
  string(REPLACE ">" "&gt;" file "${file}")
  string(APPEND xml "    <file>${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
set(manifest ${OUTPUT}.gresource.xml)
file(WRITE ${manifest} "${xml}")

run(${GLIB_COMPILE_RESOURCES} --sourcedir=${dist} --target=${OUTPUT} --generate-source
    --manual-register --c-name ${C_NAME} ${manifest})
