# What a release adds to the installation, and how CPack packs it. On Linux: the manual
# page, the bash completion, Debian's copyright and changelog, the README and the manual
# (docs/), packed as a .deb. On Windows: the README, the manual and the licence texts beside
# bin/, packed as a .zip. Included by
# pack/CMakeLists.txt after install.cmake; scripts/release runs cpack in both trees.
set(ZORBLE_RELEASE_SOURCES "${CMAKE_CURRENT_LIST_DIR}/../../dist")
# The address is a placeholder that says so: set a real contact before a release is published.
set(ZORBLE_RELEASE_MAINTAINER
    "Zorble Onefile developers <placeholder-set-before-publishing@users.noreply.example>")
set(ZORBLE_RELEASE_STAGING "${CMAKE_CURRENT_BINARY_DIR}/release")
file(MAKE_DIRECTORY "${ZORBLE_RELEASE_STAGING}")

# The zstd library that both programs link statically: its licence text and copyright line,
# read from the fetched source at configure time.
file(READ "${ZSTD_SOURCE_DIR}/LICENSE" ZSTD_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" ZSTD_COPYRIGHT_LINE "${ZSTD_LICENSE}")
set(ZSTD_COPYRIGHT "${CMAKE_MATCH_1}")
if(NOT ZSTD_COPYRIGHT)
  message(FATAL_ERROR "no copyright line in ${ZSTD_SOURCE_DIR}/LICENSE")
endif()

# The project's own licence, MIT: its copyright line and the permission text below it.
set(ZORBLE_LICENSE_PATH "${ZORBLE_SOURCE_TOP}/LICENSE")
file(READ "${ZORBLE_LICENSE_PATH}" ZORBLE_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" ZORBLE_COPYRIGHT_LINE "${ZORBLE_LICENSE}")
set(ZORBLE_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${ZORBLE_LICENSE}" "Permission is hereby granted" ZORBLE_PERMISSION_AT)
if(NOT ZORBLE_COPYRIGHT OR ZORBLE_PERMISSION_AT LESS 0)
  message(FATAL_ERROR "${ZORBLE_LICENSE_PATH} is not the MIT licence with a copyright line")
endif()
string(SUBSTRING "${ZORBLE_LICENSE}" ${ZORBLE_PERMISSION_AT} -1 ZORBLE_PERMISSION)
set(CPACK_RESOURCE_FILE_LICENSE "${ZORBLE_LICENSE_PATH}")

# The README and the manual, which link into each other, as they are in the tree.
file(GLOB ZORBLE_MANUAL_FILES CONFIGURE_DEPENDS "${ZORBLE_SOURCE_TOP}/docs/*.md")

if(WIN32)
  set(ZORBLE_LICENSE_FILE "${ZORBLE_RELEASE_STAGING}/LICENSE.txt")
  file(WRITE "${ZORBLE_LICENSE_FILE}"
       "Zorble Onefile is released under the MIT licence (SPDX-License-Identifier: MIT):\n\n"
       "${ZORBLE_LICENSE}\n"
       "bin/zorble-pack.exe and share/zorble-onefile/zorble-launcher.exe link the zstd\n"
       "library (version 1.5.7, its unmodified C source) statically, under this licence\n"
       "(SPDX-License-Identifier: BSD-3-Clause):\n\n"
       "${ZSTD_LICENSE}")
  install(FILES "${ZORBLE_SOURCE_TOP}/README.md" "${ZORBLE_LICENSE_FILE}" DESTINATION .)
  install(FILES ${ZORBLE_MANUAL_FILES} DESTINATION docs)
else()
  # Debian keeps manual pages and the changelog compressed, without a name or time stamp.
  function(zorble_release_gzip source gzipped)
    execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${gzipped}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip of ${source} failed")
    endif()
  endfunction()

  set(ZORBLE_ONEFILE_MAINTAINER "${ZORBLE_RELEASE_MAINTAINER}")
  configure_file("${ZORBLE_RELEASE_SOURCES}/zorble-pack.1" "${ZORBLE_RELEASE_STAGING}/zorble-pack.1"
                 @ONLY)
  zorble_release_gzip("${ZORBLE_RELEASE_STAGING}/zorble-pack.1"
                      "${ZORBLE_RELEASE_STAGING}/zorble-pack.1.gz")
  configure_file("${ZORBLE_RELEASE_SOURCES}/changelog.in" "${ZORBLE_RELEASE_STAGING}/changelog"
                 @ONLY)
  zorble_release_gzip("${ZORBLE_RELEASE_STAGING}/changelog"
                      "${ZORBLE_RELEASE_STAGING}/changelog.gz")
  # The machine-readable copyright format: licence text indented by one blank, an empty
  # line as " ." (twice, for empty lines that follow each other).
  function(zorble_release_dep5_text text result)
    string(STRIP "${text}" text)
    string(REPLACE "\n" "\n " text " ${text}")
    string(REPLACE "\n \n" "\n .\n" text "${text}")
    string(REPLACE "\n \n" "\n .\n" text "${text}")
    set(${result} "${text}" PARENT_SCOPE)
  endfunction()
  zorble_release_dep5_text("${ZSTD_LICENSE}" ZSTD_LICENSE_TEXT)
  zorble_release_dep5_text("${ZORBLE_PERMISSION}" ZORBLE_LICENSE_TEXT)
  configure_file("${ZORBLE_RELEASE_SOURCES}/copyright.in" "${ZORBLE_RELEASE_STAGING}/copyright"
                 @ONLY)

  install(FILES "${ZORBLE_RELEASE_STAGING}/zorble-pack.1.gz"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${ZORBLE_RELEASE_SOURCES}/zorble-pack.bash"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME zorble-pack)
  install(FILES "${ZORBLE_RELEASE_STAGING}/copyright" "${ZORBLE_RELEASE_STAGING}/changelog.gz"
                "${ZORBLE_SOURCE_TOP}/README.md"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zorble-onefile")
  install(FILES ${ZORBLE_MANUAL_FILES} DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zorble-onefile/docs")
endif()

set(CPACK_PACKAGE_NAME zorble-onefile)
set(CPACK_PACKAGE_VERSION "${ZORBLE_ONEFILE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zorble Onefile")
set(CPACK_PACKAGE_CONTACT "${ZORBLE_RELEASE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-file launchers for 64-bit Windows applications")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "zorble-onefile-${ZORBLE_ONEFILE_VERSION}-windows-x64")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME "zorble-onefile_${ZORBLE_ONEFILE_VERSION}_amd64.deb")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS wine)
  # CPack puts the summary on the first line; this is the extended description below it.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "zorble-pack turns a Windows application folder into one executable for\n"
         "64-bit Windows, which unpacks the application's files into a fresh temporary\n"
         "directory, runs its main DLL and removes the directory when it ends. The\n"
         "packer needs no compiler and no resource tools; it can give the executable an\n"
         "icon, version information and a manifest.\n"
         "This package holds zorble-pack, the launcher stub, the header for main\n"
         "modules and the CMake package (find_package(ZorbleOnefile),\n"
         "zorble_add_onefile).")
endif()
include(CPack)
