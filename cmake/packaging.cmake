# Installing the product and building its Debian packages: `velquor` (the
# desktop program, its private application library, the menu entry, icons
# and metainfo) and `velquor-server` (the reference server and its systemd
# units). scripts/package.sh builds both from a Release tree.
include(GNUInstallDirs)

# The host loads libApp.so at run time by a path relative to its own
# program (toolkit::Engine::defaultLibraryPath), so the library lives in a
# folder of the package's own and no other program sees it.
set(VELQUOR_APP_LIBRARY_DIR "lib/velquor")

# The release date of the metainfo and the changelog: SOURCE_DATE_EPOCH when
# set (reproducible builds), else the day of configuring.
string(TIMESTAMP VELQUOR_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VELQUOR_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(app_id app.velquor.Velquor)

install(TARGETS quillane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velquor)
install(TARGETS App LIBRARY DESTINATION ${VELQUOR_APP_LIBRARY_DIR} COMPONENT velquor)
install(TARGETS velquor-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT velquor-server)

# Desktop integration.
configure_file(${packaging}/${app_id}.metainfo.xml.in ${packaging_out}/${app_id}.metainfo.xml
    @ONLY)
install(FILES ${packaging}/${app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
    COMPONENT velquor)
install(FILES ${packaging_out}/${app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
    COMPONENT velquor)
install(FILES ${packaging}/${app_id}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT velquor)
# The fixed sizes are drawn from the one SVG; without rsvg-convert only the
# scalable icon is installed (scripts/package.sh insists on it).
find_program(VELQUOR_RSVG_CONVERT rsvg-convert)
if(VELQUOR_RSVG_CONVERT)
    set(icon_files)
    foreach(size 16 22 24 32 48 64 128 256)
        set(png ${packaging_out}/icons/${size}x${size}/${app_id}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
            COMMAND ${VELQUOR_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${packaging}/${app_id}.svg
            DEPENDS ${packaging}/${app_id}.svg VERBATIM)
        list(APPEND icon_files ${png})
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT velquor)
    endforeach()
    add_custom_target(velquor_icons ALL DEPENDS ${icon_files})
else()
    message(STATUS "rsvg-convert not found: only the scalable icon will be installed")
endif()

# The server's units: a user service on loopback, and a team server on
# PostgreSQL that stays disabled until its administrator enables it.
install(FILES ${packaging}/velquor-server.service DESTINATION lib/systemd/user
    COMPONENT velquor-server)
install(FILES ${packaging}/velquor-server-team.service DESTINATION lib/systemd/system
    COMPONENT velquor-server)

# What Debian asks of every package: its copyright and a compressed changelog.
configure_file(${packaging}/changelog ${packaging_out}/changelog @ONLY)
add_custom_command(OUTPUT ${packaging_out}/changelog.gz
    COMMAND gzip -9nc ${packaging_out}/changelog > ${packaging_out}/changelog.gz
    DEPENDS ${packaging_out}/changelog VERBATIM)
add_custom_target(velquor_changelog ALL DEPENDS ${packaging_out}/changelog.gz)
foreach(component velquor velquor-server)
    install(FILES ${packaging}/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
endforeach()
# What lintian may say of them and why that stands (each override explained).
foreach(component velquor velquor-server)
    install(FILES ${packaging}/${component}.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${component}
        COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/server/README.md ${packaging}/team.env.example
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velquor-server COMPONENT velquor-server)

# The Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquor)
set(CPACK_PACKAGE_VENDOR Velquor)
set(CPACK_PACKAGE_CONTACT "Velquor <support@velquor.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velquor velquor-server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://velquor.app)
# The folders that dpkg-shlibdeps searches for the private library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib/velquor)

set(CPACK_DEBIAN_VELQUOR_PACKAGE_NAME velquor)
set(CPACK_DEBIAN_VELQUOR_PACKAGE_SECTION sound)
# Each package's description starts with its own synopsis; the project's
# summary would otherwise be put before both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_VELQUOR_DESCRIPTION "Desktop assistant for live job interviews
Velquor listens to the interview in the meeting application and to the
microphone, tells the interviewer's questions from the rest of the
conversation and suggests answers in an overlay above the meeting window.")
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's X11 platform
# plugin is in libqt6gui6 itself. The sound server is the desktop's own.
set(CPACK_DEBIAN_VELQUOR_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, velquor-server")

set(CPACK_DEBIAN_VELQUOR-SERVER_PACKAGE_NAME velquor-server)
set(CPACK_DEBIAN_VELQUOR-SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_VELQUOR-SERVER_DESCRIPTION "Reference server for the Velquor desktop program
The backend of the Velquor desktop program: accounts and sign-in, wallet and
metering, interview sessions with speech recognition, and the desktop release
manifest. Runs for one user on this machine as a systemd user service, or for
a team on PostgreSQL as a system service.")
# The speech model and the SQLite driver are loaded at run time; the
# PostgreSQL driver only serves a team server.
set(CPACK_DEBIAN_VELQUOR-SERVER_PACKAGE_DEPENDS "pocketsphinx-en-us, libqt6sql6-sqlite")
set(CPACK_DEBIAN_VELQUOR-SERVER_PACKAGE_RECOMMENDS "libqt6sql6-psql")

include(CPack)
