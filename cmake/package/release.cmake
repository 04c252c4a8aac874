# What a release adds to the installation, and how CPack packs it. On Linux: the manual
# page, the bash completion and Debian's copyright and changelog, packed as a .deb. On
# Windows: the README and the licence text beside bin/, packed as a .zip. Included by
# pack/CMakeLists.txt after install.cmake; scripts/release runs cpack in both trees.
set(ZORBLE_RELEASE_SOURCES "${CMAKE_CURRENT_LIST_DIR}/../../dist")
set(ZORBLE_RELEASE_MAINTAINER "Zorble Onefile developers <zorble-onefile@users.noreply.example>")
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

if(WIN32)
  set(ZORBLE_LICENSE_FILE "${ZORBLE_RELEASE_STAGING}/LICENSE.txt")
  file(WRITE "${ZORBLE_LICENSE_FILE}"
       "Zorble Onefile has not chosen a licence for its own work yet; until it does, no\n"
       "licence is granted for it here.\n\n"
       "bin/zorble-pack.exe and share/zorble-onefile/zorble-launcher.exe link the zstd\n"
       "library (version 1.5.7, its unmodified C source) statically, under this licence:\n\n"
       "${ZSTD_LICENSE}")
  install(FILES "${ZORBLE_SOURCE_TOP}/README.md" "${ZORBLE_LICENSE_FILE}" DESTINATION .)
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
  string(STRIP "${ZSTD_LICENSE}" ZSTD_LICENSE_TEXT)
  string(REPLACE "\n" "\n " ZSTD_LICENSE_TEXT " ${ZSTD_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" ZSTD_LICENSE_TEXT "${ZSTD_LICENSE_TEXT}")
  string(REPLACE "\n \n" "\n .\n" ZSTD_LICENSE_TEXT "${ZSTD_LICENSE_TEXT}")
  configure_file("${ZORBLE_RELEASE_SOURCES}/copyright.in" "${ZORBLE_RELEASE_STAGING}/copyright"
                 @ONLY)

  install(FILES "${ZORBLE_RELEASE_STAGING}/zorble-pack.1.gz"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${ZORBLE_RELEASE_SOURCES}/zorble-pack.bash"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME zorble-pack)
  install(FILES "${ZORBLE_RELEASE_STAGING}/copyright" "${ZORBLE_RELEASE_STAGING}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/zorble-onefile")
endif()

set(CPACK_PACKAGE_NAME zorble-onefile)
set(CPACK_PACKAGE_VERSION "${ZORBLE_ONEFILE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Zorble Onefile")
set(CPACK_PACKAGE_CONTACT "${ZORBLE_RELEASE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "single-file launchers for 64-bit Windows applications")
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/fixed_times.cmake")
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
