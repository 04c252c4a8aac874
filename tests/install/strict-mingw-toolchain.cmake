# The project's MinGW toolchain as many published ones are: packages, too, are looked for
# only below the toolchain's root path. find_package then re-roots CMAKE_PREFIX_PATH below
# it, and a consumer names the package's folder with ZorbleOnefile_DIR instead.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/mingw-toolchain.cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
