# The C program in README.md, compiled and run as a reader would: the first
# ```c block, built as strict C99 against include/, run with the build's
# lib folder on the loader path. It must end with status 0 exactly at its end
# time (a loop that does not shorten its last step ends past it).
# Usage: cmake -DCC=... -DREADME=... -DINCLUDE=... -DLIBDIR=... -DOUT=... -P check_readme_example.cmake
include(${CMAKE_CURRENT_LIST_DIR}/readme_c_block.cmake)
file(READ ${README} text)
readme_c_block("${text}" ${README} program)
file(WRITE ${OUT}.c "${program}")

execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Wpedantic -Werror -I${INCLUDE} ${OUT}.c -ldl -o ${OUT}
  RESULT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the README's C program does not compile:\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${LIBDIR} ${OUT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT rc EQUAL 0 OR NOT output MATCHES "^t = 1, .* status 0\n$")
  message(FATAL_ERROR "the README's C program did not end at t = 1 with status 0 (exit code ${rc})")
endif()
