# The user's language, from po/ (gettext's text catalogues, one for each
# language of po/LINGUAS): at build time msgfmt makes each language's .mo
# for the Linux build, build/locale/LL/LC_MESSAGES/tarvex.mo (installed
# under share/locale, where the program looks), and tools/catalogues.py the
# DOS catalogue for TARVEX.COM, build/nls/TARVEX.LL, with TARVEX.EN, the
# English one, for a DOS translator to begin from (installed beside
# TARVEX.COM, in share/tarvex/NLS).
#
# po/tarvex.pot holds every message of the sources (src/base/messages.h,
# and Tr() of the host layer); after a change of them,
#     cmake --build build --target tarvex_update_po
# makes it anew and merges it into each language's .po (test "po" fails
# until it is done, and until every language has every message).
include(GNUInstallDirs)
find_program(TARVEX_MSGFMT msgfmt REQUIRED)
find_program(TARVEX_XGETTEXT xgettext REQUIRED)
find_program(TARVEX_MSGMERGE msgmerge REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TARVEX_PO_DIR ${CMAKE_SOURCE_DIR}/po)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVEX_PO_DIR}/LINGUAS)
file(STRINGS ${TARVEX_PO_DIR}/LINGUAS TARVEX_LANGUAGES REGEX "^[a-z]")
set(TARVEX_CATALOGUE_TOOL ${CMAKE_SOURCE_DIR}/tools/catalogues.py)

set(TARVEX_CATALOGUES)
foreach(language IN LISTS TARVEX_LANGUAGES)
  set(mo ${CMAKE_BINARY_DIR}/locale/${language}/LC_MESSAGES/tarvex.mo)
  add_custom_command(
    OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locale/${language}/LC_MESSAGES
    COMMAND ${TARVEX_MSGFMT} --check -o ${mo} ${TARVEX_PO_DIR}/${language}.po
    DEPENDS ${TARVEX_PO_DIR}/${language}.po
    COMMENT "The ${language} catalogue for Linux"
    VERBATIM)
  string(TOUPPER ${language} upper)
  set(nls ${CMAKE_BINARY_DIR}/nls/TARVEX.${upper})
  add_custom_command(
    OUTPUT ${nls}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/nls
    COMMAND ${Python3_EXECUTABLE} ${TARVEX_CATALOGUE_TOOL} nls ${TARVEX_PO_DIR}/${language}.po ${nls}
    DEPENDS ${TARVEX_PO_DIR}/${language}.po ${TARVEX_CATALOGUE_TOOL}
    COMMENT "The ${language} catalogue for DOS"
    VERBATIM)
  list(APPEND TARVEX_CATALOGUES ${mo} ${nls})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
  list(APPEND TARVEX_NLS_FILES ${nls})
endforeach()
set(nls ${CMAKE_BINARY_DIR}/nls/TARVEX.EN)
add_custom_command(
  OUTPUT ${nls}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/nls
  COMMAND ${Python3_EXECUTABLE} ${TARVEX_CATALOGUE_TOOL} nls-english ${TARVEX_PO_DIR}/tarvex.pot ${nls}
  DEPENDS ${TARVEX_PO_DIR}/tarvex.pot ${TARVEX_CATALOGUE_TOOL}
  COMMENT "The English catalogue for DOS"
  VERBATIM)
list(APPEND TARVEX_CATALOGUES ${nls})
list(APPEND TARVEX_NLS_FILES ${nls})
add_custom_target(tarvex_catalogues ALL DEPENDS ${TARVEX_CATALOGUES})

# xgettext reads the core's list as M(name, "set.number", "English") and the
# host's texts as Tr("set.number", "English"); the files are named without
# their lines, so that the template changes only with the messages.
set(TARVEX_XGETTEXT_COMMAND ${TARVEX_XGETTEXT} --language=C++ --from-code=UTF-8 --keyword= --keyword=M:2c,3
      --keyword=Tr:1c,2 --add-comments=TRANSLATORS: --package-name=tarvex --package-version=${PROJECT_VERSION}
      "--copyright-holder=The Tarvex developers" --msgid-bugs-address= --add-location=file --no-wrap
      --sort-by-file)
add_custom_target(tarvex_update_po
  COMMAND sh -c "exec \"$@\" -o po/tarvex.pot src/base/messages.h src/platform/host/*.cpp" sh
          ${TARVEX_XGETTEXT_COMMAND}
  COMMAND sh -c "for po in \"$0\"/*.po; do \"$1\" --quiet --update --backup=none --no-wrap --add-location=file \"$po\" \"$0/tarvex.pot\" || exit 1; done"
          ${TARVEX_PO_DIR} ${TARVEX_MSGMERGE}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "po/: the template made anew from the sources, and merged into each language"
  VERBATIM)
