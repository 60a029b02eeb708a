# Installing torvanel as a Linux program, and its Debian package.
#
#   cmake --install build/release --prefix PREFIX
#   (cd build/release && cpack -G DEB)        # torvanel_VERSION_ARCH.deb
#
# PREFIX/bin/torvanel finds its read-only files in PREFIX/share/torvanel/ by
# its own path (core/install_dirs.h), so any prefix works.
include(GNUInstallDirs)

# The manual page and the bash completion are written by the program itself
# (torvanel-draw, which knows every command) from the definitions of its
# commands, so they always match its --help.
set(TORVANEL_MANPAGE ${CMAKE_BINARY_DIR}/torvanel.1)
set(TORVANEL_COMPLETION ${CMAKE_BINARY_DIR}/torvanel.bash-completion)
add_custom_command(
    OUTPUT ${TORVANEL_MANPAGE} ${TORVANEL_COMPLETION}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:torvanel-draw> help --man ${TORVANEL_MANPAGE}
            --bash-completion ${TORVANEL_COMPLETION}
    DEPENDS torvanel-draw
    COMMENT "Writing the manual page and the bash completion of torvanel"
    VERBATIM)
add_custom_target(torvanel_manpage ALL DEPENDS ${TORVANEL_MANPAGE} ${TORVANEL_COMPLETION})

# A prefix that cannot be written is said in one line before anything is copied.
install(CODE [[
    set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    execute_process(COMMAND mkdir -p -- "${dest}" RESULT_VARIABLE rc ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
        execute_process(COMMAND touch -- "${dest}/.torvanel-install" RESULT_VARIABLE rc ERROR_VARIABLE why
                        ERROR_STRIP_TRAILING_WHITESPACE)
        file(REMOVE "${dest}/.torvanel-install")
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "torvanel: cannot install into \"${dest}\": it cannot be written (${why}); "
                            "choose another --prefix or install as a user who may write there")
    endif()
]])

install(TARGETS torvanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS torvanel-draw RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/torvanel)
install(FILES
    data/sample/mlon187lat223.mapdata
    data/sample/mlon187lat223.maprules
    data/sample/search.mapidx
    data/sample/drive.nmea
    data/sample/config.txt
    data/sample/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/torvanel/sample)
install(FILES ${TORVANEL_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${TORVANEL_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME torvanel)
install(FILES data/desktop/torvanel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
    install(FILES data/icons/torvanel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME torvanel.png)
endforeach()
install(FILES data/icons/torvanel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

# The Debian package. Its library dependencies come from the program's own
# shared libraries (dpkg-shlibdeps); only what is loaded by name rather than
# linked is named here: the font, read by its path.
set(TORVANEL_PACKAGE_CONTACT "Torvanel developers <torvanel@localhost>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvanel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TORVANEL_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "offline vector map viewer and GPS navigator")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Torvanel shows road maps stored as tile files, fetches tiles from a map\n"
    "server, follows a GPS receiver (serial NMEA, gpsd or a replayed log),\n"
    "routes with turn-by-turn guidance, searches place names and keeps\n"
    "favourites, through its own small pen and touch GUI. It comes with a\n"
    "sample map of Monaco and a recorded drive.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "espeak-ng")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gpsd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(TORVANEL_TESTS)
    add_test(NAME test_install COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/test_install.sh ${CMAKE_BINARY_DIR}
                                       ${PROJECT_VERSION})
    set_tests_properties(test_install PROPERTIES LABELS install TIMEOUT 300)
endif()
