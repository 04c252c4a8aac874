# What `cmake --install` puts down, below the GNU install directories: bin/zorble-pack,
# share/zorble-onefile/zorble-launcher.exe, include/zorble/onefile.h and
# lib/cmake/ZorbleOnefile/. Included by pack/CMakeLists.txt, in the native build and in the
# Windows tree alike.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZORBLE_LAUNCHER_STUB "" CACHE FILEPATH
    "the launcher stub to install (default: ZORBLE_PACK_TEST_STUB, or the stub this tree builds)")
set(ZORBLE_INSTALLED_STUB "${ZORBLE_LAUNCHER_STUB}")
if(NOT ZORBLE_INSTALLED_STUB AND ZORBLE_PACK_TEST_STUB)
  set(ZORBLE_INSTALLED_STUB "${ZORBLE_PACK_TEST_STUB}")
endif()
if(NOT ZORBLE_INSTALLED_STUB AND TARGET zorble-launcher)
  set(ZORBLE_INSTALLED_STUB "$<TARGET_FILE:zorble-launcher>")
endif()

# The release's .deb puts the package below share/: it is architecture-independent, and a
# cross-compiling consumer's find_package does not look below lib/<multiarch triplet>/.
set(ZORBLE_PACKAGE_DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/ZorbleOnefile" CACHE STRING
    "where the CMake package goes, below the prefix")
set(ZORBLE_STUB_DESTINATION "${CMAKE_INSTALL_DATADIR}/zorble-onefile")
set(ZORBLE_SOURCE_TOP "${CMAKE_CURRENT_LIST_DIR}/../..")

install(TARGETS zorble-pack RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(ZORBLE_INSTALLED_STUB)
  install(PROGRAMS "${ZORBLE_INSTALLED_STUB}" DESTINATION "${ZORBLE_STUB_DESTINATION}"
          RENAME zorble-launcher.exe)
else()
  message(WARNING "no launcher stub known (ZORBLE_LAUNCHER_STUB): an installation of this "
                  "build can't pack without --stub, and its CMake package is not found")
endif()
install(FILES "${ZORBLE_SOURCE_TOP}/include/zorble/onefile.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zorble")

# ZorbleOnefileConfig.cmake in this folder is the template: the install directories go
# into it relative to the package's own place, so an installation can be moved.
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/ZorbleOnefileConfig.cmake"
  "${CMAKE_CURRENT_BINARY_DIR}/ZorbleOnefileConfig.cmake"
  INSTALL_DESTINATION "${ZORBLE_PACKAGE_DESTINATION}"
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_INCLUDEDIR ZORBLE_STUB_DESTINATION)
write_basic_package_version_file(
  "${CMAKE_CURRENT_BINARY_DIR}/ZorbleOnefileConfigVersion.cmake"
  VERSION "${ZORBLE_ONEFILE_VERSION}"
  # While the major version is 0, a minor version may change what the package offers.
  COMPATIBILITY SameMinorVersion
  # Nothing in the package is linked: a 64-bit packer serves any consumer.
  ARCH_INDEPENDENT)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/ZorbleOnefileConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/ZorbleOnefileConfigVersion.cmake"
        DESTINATION "${ZORBLE_PACKAGE_DESTINATION}")
