# Installation: the two libraries, the public headers, the host kit, its C
# interface and Fortran module, the problem catalogue and the kestrel
# command, with a CMake package (find_package(kestrel): kestrel::stiff,
# kestrel::rk, kestrel::host, kestrel::host_c, kestrel::fortran,
# kestrel::problems, kestrel::headers), pkg-config files, and the Debian
# packages made from it by CPack:
#   libkestrel-stiff0, libkestrel-rk0  the runtime libraries (component stiff, rk)
#   libkestrel-host-c1                 the host kit's C interface (host_c)
#   libkestrel-dev                     headers, link names, host kit, Fortran module,
#                                      CMake and pkg-config files (dev)
#   kestrel                            the command, its manual page and bash completion (command)
include(CMakePackageConfigHelpers)

set_target_properties(kestrel_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(kestrel_stiff PROPERTIES EXPORT_NAME stiff)
set_target_properties(kestrel_rk PROPERTIES EXPORT_NAME rk)
if(TARGET kestrel_host)
  set_target_properties(kestrel_host PROPERTIES EXPORT_NAME host)
  set_target_properties(kestrel_problems PROPERTIES EXPORT_NAME problems)
  # The kit's headers need C++20 (std::span): a requirement of every user,
  # not only of this build.
  target_compile_features(kestrel_host PUBLIC cxx_std_20)
endif()
if(TARGET kestrel_host_c)
  set_target_properties(kestrel_host_c PROPERTIES EXPORT_NAME host_c)
endif()
if(TARGET kestrel_fortran)
  set_target_properties(kestrel_fortran PROPERTIES EXPORT_NAME fortran)
endif()

# Debian requires every shared library to name the C library it runs on,
# which the linker's --as-needed drops from a library that calls none of
# its functions directly (libkestrel_stiff calls only BLAS, LAPACK and the
# C++ runtime).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  foreach(library kestrel_stiff kestrel_rk)
    target_link_options(${library} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
  endforeach()
endif()

install(TARGETS kestrel_stiff EXPORT kestrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stiff NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT stiff)
install(TARGETS kestrel_rk EXPORT kestrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT rk NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT rk)
set(kestrel_dev_targets kestrel_headers)
if(TARGET kestrel_host)
  list(APPEND kestrel_dev_targets kestrel_host kestrel_problems)
endif()
if(TARGET kestrel_host_c)
  install(TARGETS kestrel_host_c EXPORT kestrelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host_c NAMELINK_COMPONENT dev
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host_c)
endif()
if(TARGET kestrel_fortran)
  list(APPEND kestrel_dev_targets kestrel_fortran)
endif()
install(TARGETS ${kestrel_dev_targets} EXPORT kestrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES include/kestrel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The plug-in descriptor, for the authors of compiled models.
install(FILES include/kestrel/model.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrel COMPONENT dev)
if(TARGET kestrel_host)
  install(DIRECTORY host/include/kestrel problems/include/kestrel
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endif()
if(TARGET kestrel_host_c)
  install(FILES include/kestrel/host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrel COMPONENT dev)
endif()
# The compiled module for this gfortran, and its source for other compilers.
if(TARGET kestrel_fortran)
  install(FILES ${CMAKE_BINARY_DIR}/fortran/modules/kestrel.mod fortran/kestrel.f90
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrel/fortran COMPONENT dev)
endif()
if(TARGET kestrel)
  install(TARGETS kestrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  install(FILES ${KESTREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
  install(FILES ${KESTREL_BASH_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME kestrel COMPONENT command)
endif()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT license)

set(kestrel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kestrel)
install(EXPORT kestrelTargets NAMESPACE kestrel:: DESTINATION ${kestrel_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/kestrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kestrelConfig.cmake INSTALL_DESTINATION ${kestrel_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestrelConfigVersion.cmake DESTINATION ${kestrel_cmake_dir}
  COMPONENT dev)

# The .pc files locate the prefix from their own folder, so the installed
# tree can move (cmake --install --prefix, the Debian packages' /usr).
file(RELATIVE_PATH KESTREL_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(kestrel_pc_files kestrel-stiff kestrel-rk)
if(TARGET kestrel_host)
  list(APPEND kestrel_pc_files kestrel-host)
endif()
if(TARGET kestrel_host_c)
  list(APPEND kestrel_pc_files kestrel-host-c)
endif()
if(TARGET kestrel_fortran)
  list(APPEND kestrel_pc_files kestrel-fortran)
endif()
foreach(pc ${kestrel_pc_files})
  configure_file(cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)
endforeach()

# ---- Debian packages -----------------------------------------------------
set(KESTREL_MAINTAINER "Kestrel developers <kestrel@example.org>")
if(TARGET kestrel_host_c)
  get_target_property(kestrel_host_c_soversion kestrel_host_c SOVERSION)
endif()
set(kestrel_packages stiff libkestrel-stiff0 rk libkestrel-rk0 dev libkestrel-dev)
if(TARGET kestrel_host_c)
  list(APPEND kestrel_packages host_c libkestrel-host-c${kestrel_host_c_soversion})
endif()
if(TARGET kestrel)
  list(APPEND kestrel_packages command kestrel)
endif()

# Each package carries the licence as a machine-readable copyright file and
# the Debian changelog, compressed as Debian policy asks.
file(READ LICENSE kestrel_license)
string(FIND "${kestrel_license}" "Redistribution" kestrel_terms_start)
string(SUBSTRING "${kestrel_license}" ${kestrel_terms_start} -1 kestrel_terms)
string(STRIP "${kestrel_terms}" kestrel_terms)
string(REPLACE "\n\n" "\n.\n" kestrel_terms "${kestrel_terms}")
string(REPLACE "\n" "\n " KESTREL_LICENSE_TERMS " ${kestrel_terms}")
configure_file(packaging/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright @ONLY)
find_program(KESTREL_GZIP gzip)
if(KESTREL_GZIP)
  set(kestrel_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${kestrel_changelog}
    COMMAND ${KESTREL_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog > ${kestrel_changelog}
    DEPENDS packaging/changelog VERBATIM)
  add_custom_target(kestrel_changelog ALL DEPENDS ${kestrel_changelog})
  while(kestrel_packages)
    list(POP_FRONT kestrel_packages component package)
    # Only in the packages: a plain install has LICENSE under its doc folder.
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright ${kestrel_changelog}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
    string(TOUPPER ${component} c)
    set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${package})
  endwhile()
endif()

set(CPACK_GENERATOR DEB)
# No summary for all packages: CPack would put it above each package's own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VENDOR "The Kestrel developers")
set(CPACK_PACKAGE_CONTACT "${KESTREL_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL stiff rk dev)
if(TARGET kestrel_host_c)
  list(APPEND CPACK_COMPONENTS_ALL host_c)
endif()
if(TARGET kestrel)
  list(APPEND CPACK_COMPONENTS_ALL command)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(kestrel_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_STIFF_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STIFF_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_STIFF_DESCRIPTION "Kestrel stiff ODE solver library (SROSN, SROSA)
libkestrel_stiff advances a stiff system of ordinary differential equations
by one accepted adaptive step per call: a four-stage Rosenbrock method of
order four with an explicitly inverted iteration matrix and step-doubling
error control. SROSN serves non-autonomous systems, SROSA autonomous ones.
The library has a plain C ABI, keeps no state and allocates nothing during a
call; it uses the system's BLAS and LAPACK.")

set(CPACK_DEBIAN_RK_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RK_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_RK_DESCRIPTION "Kestrel explicit ODE solver library (SENGL)
libkestrel_rk advances a non-stiff system of ordinary differential equations
by one accepted adaptive step per call with England's six-stage Runge-Kutta
pair of orders 4 and 5, keeping the fifth-order solution. The library has a
plain C ABI, keeps no state and allocates nothing during a call; it uses the
system's BLAS.")

# The C interface's package carries its ABI version (the SONAME's number).
set(CPACK_DEBIAN_HOST_C_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_HOST_C_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_HOST_C_PACKAGE_DEPENDS
  "libkestrel-stiff0 ${kestrel_exact}, libkestrel-rk0 ${kestrel_exact}")
set(CPACK_COMPONENT_HOST_C_DESCRIPTION "Kestrel ODE integrators with a C interface
libkestrel_host_c drives the Kestrel step libraries from C, Fortran or any
language with a C foreign-function interface: adaptive integrators with
per-component tolerances, dense output, events, statistics and whole-run
solutions behind opaque handles, with error codes and messages instead of
exceptions. It loads libkestrel_stiff and libkestrel_rk at run time.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libkestrel-stiff0 ${kestrel_exact}, libkestrel-rk0 ${kestrel_exact}")
if(TARGET kestrel_host_c)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    ", libkestrel-host-c${kestrel_host_c_soversion} ${kestrel_exact}")
endif()
set(CPACK_COMPONENT_DEV_DESCRIPTION "Kestrel ODE solver libraries: development files
The public C headers of libkestrel_stiff, libkestrel_rk and
libkestrel_host_c and their link names, the C++20 host kit (integrators over
the step functions with per-component tolerances, dense output and events)
and the catalogue of standard test problems as static libraries, the Fortran
2008 module kestrel (when built) with its source, a CMake package
(find_package(kestrel)) and pkg-config files.")

set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION science)
set(CPACK_DEBIAN_COMMAND_PACKAGE_DEPENDS
  "libkestrel-stiff0 ${kestrel_exact}, libkestrel-rk0 ${kestrel_exact}, plplot-driver-cairo")
set(CPACK_COMPONENT_COMMAND_DESCRIPTION "command to integrate ODE problems and users' models with the Kestrel solvers
The kestrel command integrates the standard stiff and non-stiff test
problems (Robertson, van der Pol, HIRES, Oregonator, Brusselator, Arenstorf
and others) and users' own models, given as TOML files of equations or as
compiled plug-ins, with the Kestrel solver libraries; it sets a model's
parameters and initial values by name, reports cost and correct digits, runs
the test-set comparison with a work-precision diagram, and writes solutions
as CSV files and PNG or SVG plots.")
include(CPack)
