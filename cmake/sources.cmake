# The source lists of the core and of the host platform, written once: the
# program's build (and TARVEX.COM's) and the fuzz targets' own build
# (tests/fuzz, with clang++) both take them from here. TARVEX_SOURCE_DIR is
# the top of the tree.
#
# The core: everything but the platform. It must build unchanged for
# real-mode DOS, so it gets no exceptions, no RTTI and no hosted library.
file(GLOB CORE_SOURCES CONFIGURE_DEPENDS
  ${TARVEX_SOURCE_DIR}/src/base/*.cpp ${TARVEX_SOURCE_DIR}/src/app/*.cpp ${TARVEX_SOURCE_DIR}/src/run/*.cpp
  ${TARVEX_SOURCE_DIR}/src/paths/*.cpp ${TARVEX_SOURCE_DIR}/src/move/*.cpp ${TARVEX_SOURCE_DIR}/src/clone/*.cpp
  ${TARVEX_SOURCE_DIR}/src/platform/services.cpp ${TARVEX_SOURCE_DIR}/src/platform/check.cpp)
# The host platform, without the program's entry (main.cpp) and the slot that
# each program linked with it gets of its own (defaults_offset.cpp).
file(GLOB HOST_SOURCES CONFIGURE_DEPENDS ${TARVEX_SOURCE_DIR}/src/platform/host/*.cpp)
list(FILTER HOST_SOURCES EXCLUDE REGEX "/(main|defaults_offset)\\.cpp$")
