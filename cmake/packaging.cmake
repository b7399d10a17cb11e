# A Debian package of the programs, manual pages, completion and schemas:
#   cpack --config build/CPackConfig.cmake -G DEB   (or: cd build && cpack -G DEB)
# Dependencies come from the binaries (dpkg-shlibdeps, in dpkg-dev).
# What Debian's policy asks of a package beside the programs: the copyright
# file in its machine-readable form, and the changelog, compressed as the
# manual pages are.
include(GNUInstallDirs)
set(SEXTANT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/sextant)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/changelog
          ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(sextant_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${SEXTANT_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sextant)

set(CPACK_PACKAGE_NAME sextant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The sextant developers")
set(CPACK_PACKAGE_CONTACT "sextant developers <sextant@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "map tool for Veltro DSP ELF files")
set(CPACK_PACKAGE_DESCRIPTION
  "sextant reports which DSP variant a Veltro ELF file targets, its tool-chain
versions, symbols and constants, memory use per region, the initial values of
its static variables and its disassembly, as text or JSON.  sextant-diff
compares two builds and checks memory budgets; sextant-report writes an
offline HTML page of an image; sextant-history keeps the figures of every
build in SQLite or PostgreSQL and shows their trend.
sextant-stack works out the call graph and worst-case stack depth.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY sextant)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
