# Install rules and the Debian package.
#
#   cmake --install build --prefix P    installs P/bin/vorlant,
#                                       P/share/man/man1/vorlant.1.gz,
#                                       P/share/doc/vorlant/copyright and
#                                       changelog.gz and, with libcups,
#                                       P/lib/cups/filter/vorlant with the
#                                       links vorlantpdf and vorlantraster
#                                       to it beside it, and
#                                       P/share/cups/mime/vorlant.convs
#   cd build && cpack -G DEB            builds vorlant_<version>_<arch>.deb
#
# The package's maintainer, in its control file, its changelog and its
# copyright file: -DVORLANT_MAINTAINER="Name <address>".

include(GNUInstallDirs)

set(VORLANT_MAINTAINER "vorlant developers <maintainers@vorlant.org>" CACHE STRING
  "The Debian package's maintainer, as Name <address>")

# The manual page and the changelog go compressed, as Debian has them:
# gzip -9n stores neither the name nor the time, so the bytes depend on the
# text alone.
find_program(VORLANT_GZIP gzip REQUIRED)
set(VORLANT_DOCS ${CMAKE_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright ${VORLANT_DOCS}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog ${VORLANT_DOCS}/changelog @ONLY)
add_custom_command(OUTPUT ${VORLANT_DOCS}/vorlant.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/vorlant.1 ${VORLANT_DOCS}/vorlant.1
  COMMAND ${VORLANT_GZIP} -9nf ${VORLANT_DOCS}/vorlant.1
  DEPENDS ${PROJECT_SOURCE_DIR}/vorlant.1 VERBATIM)
add_custom_command(OUTPUT ${VORLANT_DOCS}/changelog.gz
  COMMAND ${VORLANT_GZIP} -9nkf ${VORLANT_DOCS}/changelog
  DEPENDS ${VORLANT_DOCS}/changelog VERBATIM)
add_custom_target(docs ALL DEPENDS ${VORLANT_DOCS}/vorlant.1.gz ${VORLANT_DOCS}/changelog.gz)

install(TARGETS vorlant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VORLANT_DOCS}/vorlant.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VORLANT_DOCS}/copyright ${VORLANT_DOCS}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The CUPS filters and their conversion rules, where CUPS looks for them
# under /usr (lib/cups/filter, share/cups/mime); under another prefix CUPS
# does not see them. The program once, its two other names as links to it
# (install copies a link as a link).
if(TARGET cupsfilter)
  install(TARGETS cupsfilter RUNTIME DESTINATION lib/cups/filter)
  install(TARGETS vorlantsender RUNTIME DESTINATION lib/vorlant)
  foreach(name ${VORLANT_FILTER_LINKS})
    install(FILES ${CMAKE_BINARY_DIR}/cups/${name} DESTINATION lib/cups/filter)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/cups/vorlant.convs DESTINATION share/cups/mime)
  # The filters hand their documents to CUPS's pstops, which Debian ships in
  # cups-core-drivers, and to cups-filters' pdftopdf, in
  # cups-filters-core-drivers (in cups-filters itself from cups-filters 2
  # on); the converter itself needs no CUPS.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-core-drivers, cups-filters-core-drivers | cups-filters")
endif()

set(CPACK_PACKAGE_NAME vorlant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vorlant developers")
set(CPACK_PACKAGE_CONTACT "${VORLANT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert GIF images to PostScript and PDF, and print them with CUPS")
set(CPACK_PACKAGE_DESCRIPTION
  "vorlant reads images in the GIF format, versions 87a and 89a, and writes\n"
  "PostScript (Level 1, 2 or 3, or EPSF figures for a document) or PDF that\n"
  "prints them in gray or in their own colors, fitted onto the page. Every\n"
  "frame of an animation is printed as a viewer shows it, a page each.\n"
  "The package also installs vorlant as CUPS filters, so that lp prints GIF\n"
  "files through it: to PostScript queues, to PDF queues and driverless\n"
  "(IPP Everywhere, AirPrint) printers, and to driverless printers that take\n"
  "only raster, PWG raster or Apple raster (URF).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY vorlant)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's own tool finds the shared libraries the program needs; without
# it, name the three a C++ program built with g++ or clang on Debian links,
# zlib and libdeflate.
find_program(VORLANT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VORLANT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), zlib1g (>= 1:1.1.4), libdeflate0 (>= 1.14)")
endif()

# The maintainer scripts ask CUPS to read its conversion rules again once
# the filters are installed or removed, where it runs.
if(TARGET cupsfilter)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/cmake/postinst;${PROJECT_SOURCE_DIR}/cmake/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

set(CPACK_GENERATOR DEB)
include(CPack)
