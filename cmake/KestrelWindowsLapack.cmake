# BLAS and LAPACK for the Windows DLLs. Debian ships no mingw build of them,
# so Debian's own reference LAPACK source package (reference BLAS included)
# is fetched with `apt-get source lapack` into the build tree and built with
# the mingw gfortran as static archives, once per build tree. The archives
# are linked into each DLL, which then imports only system DLLs. The source
# is never part of the Kestrel tree.
#
# KESTREL_WINDOWS_LAPACK_PREFIX: where the archives are (or will be)
# installed; an existing installation there is used as it is.
set(KESTREL_WINDOWS_LAPACK_PREFIX "${CMAKE_BINARY_DIR}/winblas" CACHE PATH
    "Installation of the static reference BLAS/LAPACK built with mingw")

set(_kwl_prefix "${KESTREL_WINDOWS_LAPACK_PREFIX}")
set(_kwl_work "${CMAKE_BINARY_DIR}/_lapack")

function(_kestrel_windows_lapack_step what)
  execute_process(${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(LENGTH "${out}" len)
    if(len GREATER 4000)
      math(EXPR from "${len} - 4000")
      string(SUBSTRING "${out}" ${from} 4000 out)
    endif()
    message(FATAL_ERROR "Windows BLAS/LAPACK: ${what} failed:\n${out}")
  endif()
endfunction()

if(NOT EXISTS "${_kwl_prefix}/lib/liblapack.a" OR NOT EXISTS "${_kwl_prefix}/lib/libblas.a")
  file(MAKE_DIRECTORY "${_kwl_work}")
  file(GLOB _kwl_src LIST_DIRECTORIES true "${_kwl_work}/lapack-*")
  list(FILTER _kwl_src EXCLUDE REGEX "\\.(dsc|tar\\..*|orig.*|debian.*)$")
  if(NOT _kwl_src)
    find_program(KESTREL_APT_GET apt-get REQUIRED)
    message(STATUS "Windows BLAS/LAPACK: apt-get source lapack (needs a deb-src entry and dpkg-dev)")
    _kestrel_windows_lapack_step("apt-get source lapack (as root, tools/enable-deb-src.sh adds the deb-src entries it needs)"
      COMMAND ${KESTREL_APT_GET} source lapack WORKING_DIRECTORY "${_kwl_work}")
    file(GLOB _kwl_src LIST_DIRECTORIES true "${_kwl_work}/lapack-*")
    list(FILTER _kwl_src EXCLUDE REGEX "\\.(dsc|tar\\..*|orig.*|debian.*)$")
  endif()
  list(GET _kwl_src 0 _kwl_src)
  message(STATUS "Windows BLAS/LAPACK: building ${_kwl_src} with ${CMAKE_Fortran_COMPILER}")
  # As many jobs as CMAKE_BUILD_PARALLEL_LEVEL asks (as `cmake --build` does);
  # else Ninja's own default, which counts the cores this process may use
  # (under taskset too); else one per core of the machine.
  if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL} AND "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" MATCHES "^[1-9][0-9]*$")
    set(_kwl_jobs -j $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  elseif(CMAKE_GENERATOR MATCHES "Ninja")
    set(_kwl_jobs)
  else()
    cmake_host_system_information(RESULT _kwl_cores QUERY NUMBER_OF_LOGICAL_CORES)
    set(_kwl_jobs -j ${_kwl_cores})
  endif()
  set(_kwl_toolchain "${CMAKE_TOOLCHAIN_FILE}")
  if(NOT IS_ABSOLUTE "${_kwl_toolchain}")
    set(_kwl_toolchain "${CMAKE_SOURCE_DIR}/${_kwl_toolchain}")
  endif()
  _kestrel_windows_lapack_step("configure"
    COMMAND ${CMAKE_COMMAND} -S "${_kwl_src}" -B "${_kwl_work}/build" -G "${CMAKE_GENERATOR}"
            --toolchain "${_kwl_toolchain}" -DCMAKE_BUILD_TYPE=Release
            -DTEST_FORTRAN_COMPILER=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF
            -DCMAKE_INSTALL_PREFIX=${_kwl_prefix})
  _kestrel_windows_lapack_step("build"
    COMMAND ${CMAKE_COMMAND} --build "${_kwl_work}/build" ${_kwl_jobs})
  _kestrel_windows_lapack_step("install"
    COMMAND ${CMAKE_COMMAND} --install "${_kwl_work}/build")
endif()

# CMAKE_PREFIX_PATH would be re-rooted under the find root; the prefix itself
# becomes a find root instead.
list(APPEND CMAKE_FIND_ROOT_PATH "${_kwl_prefix}")
set(BLA_STATIC ON)
