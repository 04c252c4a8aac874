# What `cmake --install` puts down: bin/zorble-pack, share/zorble-onefile/
# zorble-launcher.exe, include/zorble/onefile.h and lib/cmake/ZorbleOnefile/. Included by
# pack/CMakeLists.txt, in the native build and in the Windows tree alike.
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

set(ZORBLE_PACKAGE_DESTINATION lib/cmake/ZorbleOnefile)
set(ZORBLE_SOURCE_TOP "${CMAKE_CURRENT_LIST_DIR}/../..")

install(TARGETS zorble-pack RUNTIME DESTINATION bin)
if(ZORBLE_INSTALLED_STUB)
  install(PROGRAMS "${ZORBLE_INSTALLED_STUB}" DESTINATION share/zorble-onefile
          RENAME zorble-launcher.exe)
else()
  message(WARNING "no launcher stub known (ZORBLE_LAUNCHER_STUB): an installation of this "
                  "build can't pack without --stub, and its CMake package is not found")
endif()
install(FILES "${ZORBLE_SOURCE_TOP}/include/zorble/onefile.h" DESTINATION include/zorble)

write_basic_package_version_file(
  "${CMAKE_CURRENT_BINARY_DIR}/ZorbleOnefileConfigVersion.cmake"
  VERSION "${ZORBLE_PACK_VERSION_TEXT}"
  COMPATIBILITY SameMajorVersion
  # Nothing in the package is linked: a 64-bit packer serves any consumer.
  ARCH_INDEPENDENT)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/ZorbleOnefileConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/ZorbleOnefileConfigVersion.cmake"
        DESTINATION "${ZORBLE_PACKAGE_DESTINATION}")
