# Install folders: GNUInstallDirs, with Debian's multiarch library folder
# (lib/x86_64-linux-gnu, lib/i386-linux-gnu, ...) for every prefix, as
# Debian's own packages have it. GNUInstallDirs chooses that folder only for
# the prefix /usr; the loader, pkg-config and CMake search it under
# /usr/local as well. -DCMAKE_INSTALL_LIBDIR=... overrides it.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
    CACHE PATH "Object code libraries (lib/${CMAKE_LIBRARY_ARCHITECTURE})")
endif()
include(GNUInstallDirs)
