# The Debian package: the three programs, the desktop entry and icon (installed by the main
# list), the manual pages, the system service of the window-less station and the package's
# documents. tools/build-package.sh builds it in build-deb with Debian's hardening flags and
# without tests and benches.

find_program(VT_SCDOC scdoc REQUIRED)
find_program(VT_GZIP gzip REQUIRED)

# Manual pages: docs/man/NAME.1.scd become NAME.1.gz. gzip -n keeps names and times out, so
# that the same sources give the same package.
set(VT_MAN_PAGES vantego-send VantegoTransmission vantego-headless)
set(VT_MAN_OUTPUTS)
foreach(page ${VT_MAN_PAGES})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page}.1.scd)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND sh -c "'${VT_SCDOC}' < '${source}' | '${VT_GZIP}' -9n > '${output}'"
        DEPENDS ${source}
        COMMENT "Manual page ${page}(1)"
        VERBATIM)
    list(APPEND VT_MAN_OUTPUTS ${output})
endforeach()

set(VT_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${VT_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND sh -c "'${VT_GZIP}' -9n < '${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog' > '${VT_CHANGELOG}'"
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
add_custom_target(vantego_package_files ALL DEPENDS ${VT_MAN_OUTPUTS} ${VT_CHANGELOG})

set(VT_PACKAGE_NAME vantego-transmission)
install(FILES ${VT_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/vantego-headless.service DESTINATION lib/systemd/system)
install(FILES packaging/vantego-transmission.sysusers DESTINATION lib/sysusers.d
    RENAME vantego-transmission.conf)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${VT_PACKAGE_NAME})
install(FILES packaging/copyright ${VT_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${VT_PACKAGE_NAME})

set(VT_PACKAGE_MAINTAINER
    "VantegoTransmission maintainers <maintainers@users.noreply.c-seed-4199add5.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "VantegoTransmission")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo-receiving station for the local network")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_NAME ${VT_PACKAGE_NAME})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is its first line; CPack indents these lines and marks the empty one.
set(CPACK_PACKAGE_DESCRIPTION
    "Capture programs on other machines connect over TCP (port 6000 by default)
and send JPEG photos with a small text protocol. The station receives each
photo, moves it into the operator's save folder, shows it in a thumbnail
strip and a preview, stores print requests as files and writes a daily
operation log.

The package holds the station with its Chinese-language window
(VantegoTransmission), the station without a window (vantego-headless) with
a system service, and the sending client (vantego-send).")
# Libraries from the programs' links (dpkg-shlibdeps); the window's Chinese texts need a CJK
# font and Qt's own dialog texts come from its translations. The maintainer scripts make the
# service's user with systemd-sysusers and record its links with deb-systemd-helper.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n, \
systemd | systemd-standalone-sysusers | systemd-sysusers, init-system-helpers (>= 1.54~)")
# The stations announce themselves and vantego-send finds them through the Avahi daemon
# (libavahi-client3 comes with the links); without it everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
