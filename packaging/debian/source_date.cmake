# CPack reads this as it starts (CPACK_PROJECT_CONFIG_FILE). The packages'
# file times are SOURCE_DATE_EPOCH: the caller's, else the time of the
# commit that is built, else the date of the changelog's newest entry (a
# tree without git), so that a package is the same whenever it is made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_TARVEX_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR epoch STREQUAL "")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_TARVEX_SOURCE_DIR}/packaging/debian/changelog"
                            -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
