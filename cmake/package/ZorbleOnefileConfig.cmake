# The ZorbleOnefile package: an installed packer, launcher stub and header, and
# zorble_add_onefile(), which packs an application folder into one executable as a build
# target. The packer is a host program, also when the project cross-compiles for Windows.
# A template: install.cmake fills in the install directories (@PACKAGE_...@).
cmake_minimum_required(VERSION 3.20)

@PACKAGE_INIT@

# Only this installation's packer: a cross-compiling toolchain's root path and the PATH
# could offer another one, or one for the target system that the host can't run.
find_program(ZORBLE_ONEFILE_PACKER NAMES zorble-pack
             PATHS "@PACKAGE_CMAKE_INSTALL_BINDIR@"
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
             DOC "zorble-pack of the ZorbleOnefile installation")
set(ZORBLE_ONEFILE_STUB "@PACKAGE_ZORBLE_STUB_DESTINATION@/zorble-launcher.exe")
set(ZORBLE_ONEFILE_INCLUDE_DIR "@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@")

if(NOT ZORBLE_ONEFILE_PACKER)
  set(ZorbleOnefile_FOUND FALSE)
  set(ZorbleOnefile_NOT_FOUND_MESSAGE "no zorble-pack in @PACKAGE_CMAKE_INSTALL_BINDIR@")
  return()
endif()
foreach(required "${ZORBLE_ONEFILE_STUB}" "${ZORBLE_ONEFILE_INCLUDE_DIR}/zorble/onefile.h")
  if(NOT EXISTS "${required}")
    set(ZorbleOnefile_FOUND FALSE)
    set(ZorbleOnefile_NOT_FOUND_MESSAGE "the installation lacks ${required}")
    return()
  endif()
endforeach()

# The header for main modules: target_link_libraries(<dll> PRIVATE ZorbleOnefile::headers).
if(NOT TARGET ZorbleOnefile::headers)
  add_library(ZorbleOnefile::headers INTERFACE IMPORTED)
  set_target_properties(ZorbleOnefile::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZORBLE_ONEFILE_INCLUDE_DIR}")
endif()

# zorble_add_onefile(<name> APP_DIR <dir> MAIN <relative path> [DEPENDS <targets or files>...]
#                    [STUB <file>] [LEVEL <1-22>] [CHECKSUM]
#                    [CONSOLE] [ICON <file.ico>] [FILE_VERSION <A.B.C.D>] [PRODUCT_VERSION <A.B.C.D>]
#                    [VERSION_STRINGS <NAME=VALUE>...] [EXECUTION_LEVEL <level>] [MANIFEST <file>]
#                    [RESOURCES_FROM_MAIN] [TARGET_DIR <spec>] [CACHE] [PROGRESS auto|never])
# Adds the target <name>, built by default, that packs every file below APP_DIR (relative
# to the current binary directory) into <name>.exe in the current binary directory, MAIN
# first. The other options are the packer's identity options, --checksum, --target-dir,
# --cache and --progress (a spec's backslashes are written \\ in CMake, or as slashes); a relative
# ICON or MANIFEST is taken from the current source directory. The executable is packed
# again when the packer, the stub, the icon, the manifest, or a library target or file
# named in DEPENDS changes; other targets in DEPENDS are only built before it.
function(zorble_add_onefile name)
  cmake_parse_arguments(PARSE_ARGV 1 ONEFILE "CHECKSUM;CONSOLE;RESOURCES_FROM_MAIN;CACHE"
    "APP_DIR;MAIN;STUB;LEVEL;ICON;FILE_VERSION;PRODUCT_VERSION;EXECUTION_LEVEL;MANIFEST;TARGET_DIR;PROGRESS"
    "DEPENDS;VERSION_STRINGS")
  if(ONEFILE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zorble_add_onefile(${name}): unknown arguments ${ONEFILE_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ONEFILE_APP_DIR OR NOT ONEFILE_MAIN)
    message(FATAL_ERROR "zorble_add_onefile(${name}): APP_DIR and MAIN are required")
  endif()
  cmake_path(ABSOLUTE_PATH ONEFILE_APP_DIR BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             OUTPUT_VARIABLE app_dir)
  set(stub "${ZORBLE_ONEFILE_STUB}")
  if(ONEFILE_STUB)
    set(stub "${ONEFILE_STUB}")
  endif()
  set(options "")
  set(file_depends "")
  if(ONEFILE_LEVEL)
    list(APPEND options --level "${ONEFILE_LEVEL}")
  endif()
  foreach(flag CHECKSUM CONSOLE RESOURCES_FROM_MAIN CACHE)
    if(ONEFILE_${flag})
      string(TOLOWER "--${flag}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options "${option}")
    endif()
  endforeach()
  foreach(file_option ICON MANIFEST)
    if(ONEFILE_${file_option})
      cmake_path(ABSOLUTE_PATH ONEFILE_${file_option} BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                 OUTPUT_VARIABLE file)
      string(TOLOWER "--${file_option}" option)
      list(APPEND options "${option}" "${file}")
      list(APPEND file_depends "${file}")
    endif()
  endforeach()
  foreach(value_option FILE_VERSION PRODUCT_VERSION EXECUTION_LEVEL TARGET_DIR PROGRESS)
    if(DEFINED ONEFILE_${value_option})
      string(TOLOWER "--${value_option}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options "${option}" "${ONEFILE_${value_option}}")
    endif()
  endforeach()
  foreach(string IN LISTS ONEFILE_VERSION_STRINGS)
    list(APPEND options --version-string "${string}")
  endforeach()
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${ZORBLE_ONEFILE_PACKER}" pack "${app_dir}" --main "${ONEFILE_MAIN}"
            -o "${output}" --stub "${stub}" ${options} --quiet
    DEPENDS "${ZORBLE_ONEFILE_PACKER}" "${stub}" ${file_depends} ${ONEFILE_DEPENDS}
    COMMENT "Packing ${name}.exe from ${app_dir}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES ZORBLE_ONEFILE_EXECUTABLE "${output}")
endfunction()
