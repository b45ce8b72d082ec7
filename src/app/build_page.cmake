# Run at build time: builds the page (frontend/ -> frontend/dist) with npm.
#   FRONTEND, NPM, STAMP (touched once the build has succeeded)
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
if(NOT EXISTS ${FRONTEND}/dist/index.html)
  message(FATAL_ERROR "page: the build left no ${FRONTEND}/dist/index.html")
endif()
file(TOUCH ${STAMP})
