# Builds zstd from its verified upstream source (scripts/fetch-zstd puts it in
# ZSTD_SOURCE_DIR). zstd_decoder is what the launcher links: the common and decompress
# folders only. zstd_full adds the multithreaded encoder for the packer.
set(ZSTD_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../build/deps/zstd" CACHE PATH "zstd source tree")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(FATAL_ERROR "zstd source not found in ${ZSTD_SOURCE_DIR}; run scripts/fetch-zstd")
endif()

set(ZSTD_LIB_DIR "${ZSTD_SOURCE_DIR}/lib")
file(GLOB ZSTD_COMMON_SOURCES "${ZSTD_LIB_DIR}/common/*.c")
file(GLOB ZSTD_DECOMPRESS_SOURCES "${ZSTD_LIB_DIR}/decompress/*.c")
file(GLOB ZSTD_COMPRESS_SOURCES "${ZSTD_LIB_DIR}/compress/*.c")

if(NOT TARGET zstd_decoder)
  add_library(zstd_decoder STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES})
  target_include_directories(zstd_decoder SYSTEM PUBLIC "${ZSTD_LIB_DIR}")
  target_compile_definitions(zstd_decoder PRIVATE ZSTD_DISABLE_ASM=1)
  set_target_properties(zstd_decoder PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)

  add_library(zstd_full STATIC ${ZSTD_COMMON_SOURCES} ${ZSTD_DECOMPRESS_SOURCES}
                               ${ZSTD_COMPRESS_SOURCES})
  target_include_directories(zstd_full SYSTEM PUBLIC "${ZSTD_LIB_DIR}")
  target_compile_definitions(zstd_full PRIVATE ZSTD_DISABLE_ASM=1 ZSTD_MULTITHREAD=1)
  set_target_properties(zstd_full PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
  if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(zstd_full PUBLIC Threads::Threads)
  endif()
endif()
