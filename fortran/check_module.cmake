# Fails unless the Fortran module agrees with the C headers: every numeric
# KESTREL_ constant of kestrel/host.h (and kestrel.h's status values and
# stiff size limit) is a parameter of the same value, and no other; the
# statistics type has the C struct's fields in the same order; and every
# function of the C interface has a bind(c) interface.
# Usage: cmake -DMODULE=... -DHOST_H=... -DKESTREL_H=... -P check_module.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${MODULE} module)
file(READ ${HOST_H} host_h)
file(READ ${KESTREL_H} kestrel_h)
string(TOUPPER "${module}" module_upper)

# Names Fortran cannot take over: they equal functions' names but for case.
set(fortran_name_of_KESTREL_HOST_ABI_VERSION KESTREL_HOST_ABI)

set(problems)
string(REGEX MATCHALL "#define KESTREL_[A-Z0-9_]+ \\(?-?[0-9]+\\)?" c_defines "${host_h}")
foreach(name STATUS_OK STATUS_FAILURE STIFF_MAX_EQUATIONS)
  string(REGEX MATCH "#define KESTREL_${name} [0-9]+" d "${kestrel_h}")
  list(APPEND c_defines "${d}")
endforeach()
set(c_names)
foreach(d IN LISTS c_defines)
  string(REGEX REPLACE "#define (KESTREL_[A-Z0-9_]+) \\(?(-?[0-9]+)\\)?" "\\1;\\2" pair "${d}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  if(DEFINED fortran_name_of_${name})
    set(name ${fortran_name_of_${name}})
  endif()
  list(APPEND c_names ${name})
  if(NOT module_upper MATCHES "PARAMETER :: ${name} = (-?[0-9]+)\n")
    list(APPEND problems "${name} is missing")
  elseif(NOT CMAKE_MATCH_1 EQUAL value)
    list(APPEND problems "${name} is ${CMAKE_MATCH_1} in Fortran, ${value} in C")
  endif()
endforeach()
string(REGEX MATCHALL "PARAMETER :: KESTREL_[A-Z0-9_]+ = -?[0-9]+" f_parameters "${module_upper}")
foreach(p IN LISTS f_parameters)
  string(REGEX REPLACE "PARAMETER :: (KESTREL_[A-Z0-9_]+) = .*" "\\1" name "${p}")
  if(NOT name IN_LIST c_names)
    list(APPEND problems "${name} is not in the C headers")
  endif()
endforeach()

# The statistics fields, in order.
string(REGEX MATCH "typedef struct kestrel_statistics {[^}]*}" c_struct "${host_h}")
string(REGEX MATCHALL "int64_t [a-z_]+" c_fields "${c_struct}")
list(TRANSFORM c_fields REPLACE "int64_t ([a-z_]+)" "\\1")
string(REGEX MATCH "type, bind\\(c\\) :: kestrel_statistics.*end type kestrel_statistics" f_type "${module}")
string(REGEX MATCHALL ":: [a-z_]+ = 0" f_fields "${f_type}")
list(TRANSFORM f_fields REPLACE ":: ([a-z_]+) = 0" "\\1")
if(NOT c_fields STREQUAL f_fields)
  list(APPEND problems "statistics fields differ: C [${c_fields}], Fortran [${f_fields}]")
endif()

# Every function of the C interface.
string(REGEX MATCHALL "KESTREL_HOST_API[^(;]*[ *](kestrel_[a-z0-9_]+)\\(" declarations "${host_h}")
foreach(d IN LISTS declarations)
  string(REGEX REPLACE ".*[ *](kestrel_[a-z0-9_]+)\\($" "\\1" name "${d}")
  string(FIND "${module}" "bind(c, name=\"${name}\")" at)
  if(at EQUAL -1)
    list(APPEND problems "no interface for ${name}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "the Fortran module disagrees with the C headers:\n  ${text}")
endif()
list(LENGTH c_names constants)
list(LENGTH c_fields fields)
list(LENGTH declarations functions)
message(STATUS "the Fortran module agrees: ${constants} constants, ${fields} statistics fields, ${functions} functions")
