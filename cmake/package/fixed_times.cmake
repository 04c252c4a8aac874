# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) between its staging install and the packing: every
# staged file and folder gets the time SOURCE_DATE_EPOCH gives (scripts/release sets it to the
# commit's time), so an archive records neither when nor from which checkout it was built.
# Without SOURCE_DATE_EPOCH the staged times stay as they are.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: $ENV{SOURCE_DATE_EPOCH}")
endif()
execute_process(
  COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not set the staged files' times in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
