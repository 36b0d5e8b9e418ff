# Install rules and the Debian package.
#
#   cmake --install build --prefix P    installs P/bin/vorlant,
#                                       P/share/man/man1/vorlant.1 and, with
#                                       libcups, P/lib/cups/filter/vorlant,
#                                       P/lib/cups/filter/vorlantpdf,
#                                       P/lib/cups/filter/vorlantraster and
#                                       P/share/cups/mime/vorlant.convs
#   cd build && cpack -G DEB            builds vorlant_<version>_<arch>.deb

include(GNUInstallDirs)

install(TARGETS vorlant RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/vorlant.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The CUPS filters and their conversion rules, where CUPS looks for them
# under /usr (lib/cups/filter, share/cups/mime); under another prefix CUPS
# does not see them.
if(TARGET cupsfilter)
  install(TARGETS cupsfilter cupspdffilter cupsrasterfilter RUNTIME DESTINATION lib/cups/filter)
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
set(CPACK_PACKAGE_CONTACT "vorlant developers <vorlant@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert GIF images (87a, and 89a on request) to 8-bit gray PostScript")
set(CPACK_PACKAGE_DESCRIPTION
  "vorlant reads an image in the GIF format, version 87a, and writes a\n"
  "PostScript program that prints it in 256 levels of gray, fitted into a\n"
  "box on a letter page, in landscape, or as an EPSF figure for a document;\n"
  "on request as compact Level 2 or Level 3 PostScript.")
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
