# Shared build settings of the Kestrel libraries.

# Warnings everywhere; -Werror when KESTREL_WERROR is on (the test command and CI).
function(kestrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${KESTREL_WERROR}>:-Werror>)
endfunction()

# The compiled sources of one solver, as an OBJECT library: its shared
# library, the tests of its inner pieces, the benchmarks and the fuzz targets
# link these objects, so each solver's source list is written once. Built as
# for the shared library: position-independent, everything hidden but the
# exports.
function(kestrel_solver_objects target)
  kestrel_warnings(${target})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A shared library that publishes only the names in its version script.
function(kestrel_library_defaults target version_script)
  kestrel_warnings(${target})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${version_script})
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE
      -Wl,--no-undefined -Wl,--version-script=${version_script})
  endif()
endfunction()

# The Windows DLL of a library: its export table from a .def file, the
# do-nothing load-time entry (cmake/dll_main.cpp, the same for both), and the
# runtime and BLAS/LAPACK linked in statically.
#
# 32-bit x86: the table is DEF_FILE (plain and stdcall-decorated names), and
# an import library made by dlltool from IMPORT_DEF is written over the one
# ld makes with the DLL, which lacks the C names of the stdcall entries (such
# as _SROSN@56). So linking the target, in this tree or through the installed
# CMake package, uses lib<name>.dll.a from dlltool.
#
# 64-bit (x64): there is no stdcall and no decoration, so the table is
# <target>_x64.def beside DEF_FILE, the plain names at the same ordinals, and
# ld's own import library binds them as it is.
function(kestrel_windows_dll target def_file import_def)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    get_filename_component(def_dir ${def_file} DIRECTORY)
    set(def_file ${def_dir}/${target}_x64.def)
    set(import_def)
  endif()
  target_sources(${target} PRIVATE ${def_file} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dll_main.cpp)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LINK_DEPENDS "${def_file}")
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
  if(import_def)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${import_def})
    find_program(KESTREL_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool i686-w64-mingw32-dlltool REQUIRED)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${KESTREL_DLLTOOL} -d ${import_def} -l $<TARGET_LINKER_FILE:${target}> -k
      COMMENT "Import library of ${target}.dll with the stdcall C names")
  endif()
endfunction()
