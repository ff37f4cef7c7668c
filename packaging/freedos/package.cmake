# CPack's External generator runs this script: it makes TARVEX.ZIP, the
# FreeDOS package, which CPack then copies beside the Debian package. The
# CPACK_TARVEX_ values come from cmake/packaging.cmake.
set(package "${CPACK_TEMPORARY_DIRECTORY}/TARVEX.ZIP")
execute_process(
  COMMAND "${CPACK_TARVEX_PYTHON}" "${CPACK_TARVEX_SOURCE_DIR}/packaging/freedos/make_package.py"
          --out "${package}" --program "${CPACK_TARVEX_DOS_PROGRAM}" --source "${CPACK_TARVEX_SOURCE_DIR}"
          --version "${CPACK_PACKAGE_VERSION}" --author "${CPACK_PACKAGE_CONTACT}" --nls "${CPACK_TARVEX_NLS_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "TARVEX.ZIP could not be made")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${package}")
