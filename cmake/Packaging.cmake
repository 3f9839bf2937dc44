# A Debian package of the installed programs: cpack -G DEB (in the build folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lmr)
set(CPACK_PACKAGE_VENDOR "Northwick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Disk and memory cleaning service")
set(CPACK_PACKAGE_INSTALL_DIRECTORY LMR)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "LMR developers")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the programs link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
