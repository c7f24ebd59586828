# Installation: the two libraries, the public headers, the host kit, its C
# interface and Fortran module, the problem catalogue and the kestrel
# command, with a CMake package (find_package(kestrel): kestrel::stiff,
# kestrel::rk, kestrel::host, kestrel::host_c, kestrel::fortran,
# kestrel::problems, kestrel::headers), pkg-config files and a Debian package.
include(CMakePackageConfigHelpers)

set_target_properties(kestrel_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(kestrel_stiff PROPERTIES EXPORT_NAME stiff)
set_target_properties(kestrel_rk PROPERTIES EXPORT_NAME rk)
set(kestrel_installed_targets kestrel_headers kestrel_stiff kestrel_rk)
if(TARGET kestrel_host)
  set_target_properties(kestrel_host PROPERTIES EXPORT_NAME host)
  set_target_properties(kestrel_problems PROPERTIES EXPORT_NAME problems)
  list(APPEND kestrel_installed_targets kestrel_host kestrel_problems)
endif()
if(TARGET kestrel_host_c)
  set_target_properties(kestrel_host_c PROPERTIES EXPORT_NAME host_c)
  list(APPEND kestrel_installed_targets kestrel_host_c)
endif()
if(TARGET kestrel_fortran)
  set_target_properties(kestrel_fortran PROPERTIES EXPORT_NAME fortran)
  list(APPEND kestrel_installed_targets kestrel_fortran)
endif()

install(TARGETS ${kestrel_installed_targets}
  EXPORT kestrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET kestrel)
  install(TARGETS kestrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES include/kestrel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The plug-in descriptor, for the authors of compiled models.
install(FILES include/kestrel/model.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrel)
if(TARGET kestrel_host)
  install(DIRECTORY host/include/kestrel problems/include/kestrel
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
if(TARGET kestrel_host_c)
  install(FILES include/kestrel/host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrel)
endif()
# The compiled module for this gfortran, and its source for other compilers.
if(TARGET kestrel_fortran)
  install(FILES ${CMAKE_BINARY_DIR}/fortran/modules/kestrel.mod fortran/kestrel.f90
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrel/fortran)
endif()

set(kestrel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kestrel)
install(EXPORT kestrelTargets NAMESPACE kestrel:: DESTINATION ${kestrel_cmake_dir})
configure_package_config_file(cmake/kestrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kestrelConfig.cmake INSTALL_DESTINATION ${kestrel_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestrelConfigVersion.cmake DESTINATION ${kestrel_cmake_dir})

# The .pc files locate the prefix from their own folder, so the installed
# tree can move (cmake --install --prefix, the Debian package's /usr).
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
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_CONTACT "Kestrel developers <kestrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Step-function ODE libraries with a C ABI, host kit and command")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
include(CPack)
