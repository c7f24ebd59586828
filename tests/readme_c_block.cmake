# readme_c_block(text out): the first ```c block of `text` into `out`, or a
# fatal error naming `what` when there is none.
function(readme_c_block text what out)
  string(FIND "${text}" "```c\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${what} has no C block")
  endif()
  math(EXPR start "${start} + 5")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "```" length)
  string(SUBSTRING "${rest}" 0 ${length} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()
