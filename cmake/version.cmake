# tarvex_version.h: the version and the copyright notice as C++ string
# literals, for the banner and --version. The core includes it, on both
# platforms. The version comes from project(); the notice is set here, once.
set(TARVEX_COPYRIGHT "2026 The Tarvex developers")
function(tarvex_version_header directory)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tarvex_version.h.in ${directory}/tarvex_version.h @ONLY)
endfunction()
