# Fails unless `objdump -p DLL` shows exactly the export table of the DLL:
# ordinal base 1, every name at its fixed ordinal, the names of one entry at
# one address and different entries at different ones, no other export, and
# imports of system DLLs only.
#
# BITS=32: the plain and the stdcall-decorated name of every entry (SROSA 1,
# _SROSA@52 2, SROSN 3, _SROSN@56 4; SENGL 1, _SENGL@48 2).
# BITS=64: x64 knows no decoration, so the plain names only, at the same
# ordinals (SROSA 1, SROSN 3; SENGL 1); ordinals 2 and 4 stay unused.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
get_filename_component(name ${DLL} NAME_WE)
# ordinal:name:entry
if(name STREQUAL "kestrel_stiff" AND BITS EQUAL 32)
  set(table 1:SROSA:srosa 2:_SROSA@52:srosa 3:SROSN:srosn 4:_SROSN@56:srosn)
elseif(name STREQUAL "kestrel_stiff" AND BITS EQUAL 64)
  set(table 1:SROSA:srosa 3:SROSN:srosn)
elseif(name STREQUAL "kestrel_rk" AND BITS EQUAL 32)
  set(table 1:SENGL:sengl 2:_SENGL@48:sengl)
elseif(name STREQUAL "kestrel_rk" AND BITS EQUAL 64)
  set(table 1:SENGL:sengl)
else()
  message(FATAL_ERROR "No export table known for ${name} with BITS=${BITS}")
endif()
list(LENGTH table count)

string(FIND "${dump}" "Export Address Table -- Ordinal Base 1" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DLL}: no export table with ordinal base 1:\n${dump}")
endif()

# Address rows: [   i] +base[   o] RVA Export RVA (objdump leaves out the
# unused ordinals).
string(REGEX MATCHALL "\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] [0-9a-f]+ Export RVA" rows "${dump}")
list(LENGTH rows found)
if(NOT found EQUAL count)
  message(FATAL_ERROR "${DLL}: ${found} export addresses, expected ${count}:\n${dump}")
endif()
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^.*\\+base\\[ *([0-9]+)\\] ([0-9a-f]+) Export RVA$" "\\1;\\2" pair "${row}")
  list(GET pair 0 ordinal)
  list(GET pair 1 rva)
  set(rva_at_${ordinal} ${rva})
endforeach()

# Name rows: [   i] NAME, i the ordinal minus the base; exactly the table's.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" names_at)
if(names_at EQUAL -1)
  message(FATAL_ERROR "${DLL}: no name table:\n${dump}")
endif()
string(SUBSTRING "${dump}" ${names_at} -1 names_part)
string(REGEX MATCH "^[^\n]*\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" names_part "${names_part}")
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" name_rows "${names_part}")
list(LENGTH name_rows named)
if(NOT named EQUAL count)
  message(FATAL_ERROR "${DLL}: ${named} exported names, expected ${count}:\n${dump}")
endif()

set(names)
foreach(row IN LISTS table)
  string(REPLACE ":" ";" row "${row}")
  list(GET row 0 ordinal)
  list(GET row 1 want)
  list(GET row 2 entry)
  list(APPEND names ${want})
  math(EXPR index "${ordinal} - 1")
  if(NOT dump MATCHES "\n\t\\[ *${index}\\] ${want}\n")
    message(FATAL_ERROR "${DLL}: ${want} is not at ordinal ${ordinal}:\n${dump}")
  endif()
  if(NOT DEFINED rva_at_${ordinal})
    message(FATAL_ERROR "${DLL}: ordinal ${ordinal} (${want}) has no address:\n${dump}")
  endif()
  # One address per entry, and a different one for every other entry.
  if(DEFINED entry_rva_${entry})
    if(NOT entry_rva_${entry} STREQUAL rva_at_${ordinal})
      message(FATAL_ERROR
        "${DLL}: the names of ${entry} lead to ${entry_rva_${entry}} and ${rva_at_${ordinal}}")
    endif()
  else()
    foreach(other IN LISTS entries)
      if(entry_rva_${other} STREQUAL rva_at_${ordinal})
        message(FATAL_ERROR "${DLL}: ${entry} and ${other} share one entry")
      endif()
    endforeach()
    set(entry_rva_${entry} ${rva_at_${ordinal}})
    list(APPEND entries ${entry})
  endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll_name "${import}")
  string(TOLOWER "${dll_name}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt|user32|advapi32)\\.dll$")
    message(FATAL_ERROR "${DLL} imports ${dll_name}, not a system DLL")
  endif()
endforeach()
message(STATUS "${DLL}: exports [${table}] (ordinal:name:entry); imports [${imports}]")
