# What an installed suite holds, and the same data folder in the build tree:
# <prefix>/bin                       the programs
# <prefix>/share/polvane/db          schema and meter type catalogue
# <prefix>/share/polvane/help        the user guide (Polvane.html and a page per program)
# <prefix>/share/applications        desktop entries of the window programs
# <prefix>/share/icons/hicolor       their icons (SVG, 48 and 256 px)
# <prefix>/share/man/man1            manual pages of the command-line tools
# Programs look for share/polvane beside their own folder (../share/polvane),
# so build/bin finds build/share/polvane just as <prefix>/bin finds its own.

set(POLVANE_SHARE_BUILD "${CMAKE_BINARY_DIR}/share/polvane")
set(POLVANE_SHARE_INSTALL "${CMAKE_INSTALL_DATADIR}/polvane")

# The two packages: the suite for workstations, the simulators and
# development tools for testers and engineers.
set(POLVANE_WINDOW_PROGRAMS reader registrar reporter kestrel plover loader)
set(POLVANE_SUITE_TARGETS polvane-migrator)
foreach(p IN LISTS POLVANE_WINDOW_PROGRAMS)
  list(APPEND POLVANE_SUITE_TARGETS polvane-${p})
endforeach()
set(POLVANE_TOOL_TARGETS polvane-dlms polvane-storegen polvane-sim-modem433 polvane-sim-gps
    polvane-sim-dlms polvane-sim-radio868 polvane-sim-reader)

foreach(t IN LISTS POLVANE_SUITE_TARGETS)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT suite)
  endif()
endforeach()
foreach(t IN LISTS POLVANE_TOOL_TARGETS)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

# Schema and catalogue (also built into the programs) and the files the
# customer may edit, mirrored into the build tree at configure time.
file(GLOB polvane_db_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/db/*")
foreach(f IN LISTS polvane_db_files)
  get_filename_component(n "${f}" NAME)
  configure_file("${f}" "${POLVANE_SHARE_BUILD}/db/${n}" COPYONLY)
endforeach()
install(FILES ${polvane_db_files} DESTINATION ${POLVANE_SHARE_INSTALL}/db COMPONENT suite)

# The user guide: Markdown pages made into HTML with cmark.
find_program(CMARK_PROGRAM cmark)
file(GLOB polvane_guide_pages CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/docs/guide/*.md")
set(polvane_guide_outputs)
if(CMARK_PROGRAM)
  foreach(md IN LISTS polvane_guide_pages)
    get_filename_component(n "${md}" NAME_WE)
    set(html "${POLVANE_SHARE_BUILD}/help/${n}.html")
    add_custom_command(OUTPUT "${html}"
      COMMAND ${CMAKE_COMMAND} -DCMARK=${CMARK_PROGRAM} -DIN=${md} -DOUT=${html}
              -DVERSION=${PROJECT_VERSION} -DTEMPLATE=${CMAKE_SOURCE_DIR}/docs/guide/page.html.in
              -P "${CMAKE_SOURCE_DIR}/cmake/GuidePage.cmake"
      DEPENDS "${md}" "${CMAKE_SOURCE_DIR}/docs/guide/page.html.in" "${CMAKE_SOURCE_DIR}/cmake/GuidePage.cmake"
      COMMENT "Guide page ${n}.html" VERBATIM)
    list(APPEND polvane_guide_outputs "${html}")
  endforeach()
  configure_file("${CMAKE_SOURCE_DIR}/docs/guide/guide.css" "${POLVANE_SHARE_BUILD}/help/guide.css" COPYONLY)
  add_custom_target(polvane_guide ALL DEPENDS ${polvane_guide_outputs})
  install(FILES ${polvane_guide_outputs} "${POLVANE_SHARE_BUILD}/help/guide.css"
          DESTINATION ${POLVANE_SHARE_INSTALL}/help COMPONENT suite)
else()
  message(WARNING "cmark not found: the user guide is not built (scripts/setup installs it)")
endif()

# Desktop entries and icons of the window programs; the PNG sizes are made
# from the SVG drawings at build time.
find_program(RSVG_CONVERT_PROGRAM rsvg-convert)
set(polvane_icon_outputs)
foreach(p IN LISTS POLVANE_WINDOW_PROGRAMS)
  set(svg "${CMAKE_SOURCE_DIR}/packaging/icons/polvane-${p}.svg")
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/applications/polvane-${p}.desktop"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT suite)
  install(FILES "${svg}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT suite)
  if(RSVG_CONVERT_PROGRAM)
    foreach(size 48 256)
      set(png "${CMAKE_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/polvane-${p}.png")
      add_custom_command(OUTPUT "${png}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps"
        COMMAND ${RSVG_CONVERT_PROGRAM} -w ${size} -h ${size} -o "${png}" "${svg}"
        DEPENDS "${svg}" VERBATIM)
      list(APPEND polvane_icon_outputs "${png}")
      install(FILES "${png}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT suite)
    endforeach()
  endif()
endforeach()
if(RSVG_CONVERT_PROGRAM)
  add_custom_target(polvane_icons ALL DEPENDS ${polvane_icon_outputs})
else()
  message(WARNING "rsvg-convert not found: only the SVG icons are installed (scripts/setup installs it)")
endif()

# Manual pages of the command-line tools, made from their --help and
# --version with the texts of packaging/man: the migrator's with the suite,
# the rest with the tools.
find_program(HELP2MAN_PROGRAM help2man)
find_program(GZIP_PROGRAM gzip)
if(HELP2MAN_PROGRAM AND GZIP_PROGRAM)
  set(polvane_man_outputs)
  foreach(t polvane-migrator ${POLVANE_TOOL_TARGETS})
    if(NOT TARGET ${t})
      continue()
    endif()
    set(page "${CMAKE_BINARY_DIR}/share/man/man1/${t}.1")
    set(include "${CMAKE_SOURCE_DIR}/packaging/man/${t}.h2m")
    # Started by name from its own folder, so the usage line names the
    # program and not the build folder.
    add_custom_command(OUTPUT "${page}.gz"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/share/man/man1"
      COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${t}>:$ENV{PATH}" QT_QPA_PLATFORM=offscreen
              ${HELP2MAN_PROGRAM} --no-info --section=1 --include=${include}
              --output=${page} ${t}
      COMMAND ${GZIP_PROGRAM} -9nf "${page}"
      DEPENDS ${t} "${include}" VERBATIM)
    list(APPEND polvane_man_outputs "${page}.gz")
    if(t STREQUAL "polvane-migrator")
      install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT suite)
    else()
      install(FILES "${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    endif()
  endforeach()
  add_custom_target(polvane_man ALL DEPENDS ${polvane_man_outputs})
else()
  message(WARNING "help2man or gzip not found: no manual pages (scripts/setup installs help2man)")
endif()

# Debian packages: polvane (the suite) and polvane-tools (simulators and
# development tools); dependencies from the programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME polvane)
set(CPACK_PACKAGE_VENDOR "Polvane")
set(CPACK_PACKAGE_CONTACT "Polvane <support@polvane.example>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Each package's synopsis is the first line of its description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY IGNORE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL suite tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SUITE_PACKAGE_NAME polvane)
set(CPACK_DEBIAN_SUITE_DESCRIPTION "Metering service desktop suite
Reader collects meter data over radio modems, Registrar configures metering
points, Reporter builds reports; Kestrel, Plover and Loader are companion
programs. All share one table store (SQLite or PostgreSQL).")
# Qt's SQL drivers are plugins, invisible to the shared-library scan.
set(CPACK_DEBIAN_SUITE_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, libengine-gost-openssl")
set(CPACK_DEBIAN_SUITE_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME polvane-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Metering service suite: simulated devices and development tools
Simulated 433 MHz and 868 MHz modems, hand-held reader and GPS receiver on
pseudo-terminals, the DLMS probe and the store generator.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libengine-gost-openssl")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "polvane")
include(CPack)
