# The C code under a README heading is a verbatim excerpt of a source file:
# the first ```c block after HEADING must appear in SOURCE as it is, each
# line indented there by INDENT spaces (the README shows it unindented).
# Usage: cmake -DREADME=... -DHEADING=... -DSOURCE=... [-DINDENT=4] -P check_readme_excerpt.cmake
file(READ ${README} text)
string(FIND "${text}" "${HEADING}\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} has no heading '${HEADING}'")
endif()
string(SUBSTRING "${text}" ${at} -1 text)
include(${CMAKE_CURRENT_LIST_DIR}/readme_c_block.cmake)
readme_c_block("${text}" "the part under '${HEADING}'" excerpt)
if(NOT DEFINED INDENT)
  set(INDENT 4)
endif()
string(REPEAT " " ${INDENT} pad)
string(REGEX REPLACE "\n$" "" excerpt "${excerpt}")
string(REPLACE "\n" "\n${pad}" excerpt "${pad}${excerpt}")
file(READ ${SOURCE} source)
string(FIND "${source}" "${excerpt}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the C block under '${HEADING}' is not an excerpt of ${SOURCE}:\n${excerpt}")
endif()
message(STATUS "the C block under '${HEADING}' is an excerpt of ${SOURCE}")
