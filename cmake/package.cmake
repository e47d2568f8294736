# What programs outside the tree build against: the CMake package (xbmfilter::host,
# xbmfilter::kernel, xbmfilter::filter), xbmfilter.pc, and one Debian package with everything
# in it. POSIX only: the Windows build ships its programs with the DLLs beside them, the
# browser's its one page (web/).
if(WIN32 OR EMSCRIPTEN)
  return()
endif()

include(CMakePackageConfigHelpers)

# The page that runs the program in a browser, built apart by the preset web
# (scripts/build-web.sh), installed and packaged with the rest when it is given:
# -DXBM_WEB_PAGE=build/web/bin/xbm.html puts it in DATADIR/xbmfilter/xbm.html.
set(XBM_WEB_PAGE "" CACHE FILEPATH "xbm.html of the preset web, to install and package")
if(XBM_WEB_PAGE)
  if(NOT EXISTS ${XBM_WEB_PAGE})
    message(FATAL_ERROR "XBM_WEB_PAGE: no file ${XBM_WEB_PAGE} (scripts/build-web.sh makes it)")
  endif()
  install(FILES ${XBM_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/xbmfilter)
endif()

set(XBM_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xbmfilter)
set(XBM_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(XBM_MODULE_INSTALL_FILE ${CMAKE_INSTALL_LIBDIR}/xbmfilter/libxbmfilter.so)

install(EXPORT xbmfilterTargets
  NAMESPACE xbmfilter::
  DESTINATION ${XBM_CMAKE_INSTALL_DIR})
configure_package_config_file(cmake/xbmfilterConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/xbmfilterConfig.cmake
  INSTALL_DESTINATION ${XBM_CMAKE_INSTALL_DIR}
  PATH_VARS XBM_MODULE_INSTALL_FILE)
# The major version is the libraries' SONAME: a 1.x host takes any 1.y package.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/xbmfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/xbmfilterConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/xbmfilterConfigVersion.cmake
  DESTINATION ${XBM_CMAKE_INSTALL_DIR})

# The .pc file finds its prefix from where it lies, so that `cmake --install --prefix` and the
# Debian package both give one that points at themselves.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(XBM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(XBM_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(XBM_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH XBM_PC_UP /prefix/${XBM_PKGCONFIG_INSTALL_DIR} /prefix)
  string(REGEX REPLACE "/$" "" XBM_PC_UP "${XBM_PC_UP}")
  set(XBM_PC_PREFIX "\${pcfiledir}/${XBM_PC_UP}")
  set(XBM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(XBM_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/xbmfilter.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xbmfilter.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xbmfilter.pc DESTINATION ${XBM_PKGCONFIG_INSTALL_DIR})

# `cpack -G DEB` in a build folder: xbmfilter_<version>_<arch>.deb, installed under /usr, its
# dependencies found by dpkg-shlibdeps from the libraries the program and the module link, and
# ldconfig run by a trigger, so that `apt remove` leaves nothing behind.
set(XBM_PACKAGE_CONTACT "xbmfilter maintainers <maintainers@xbmfilter.invalid>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xbmfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${XBM_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "X BitMap image filter module, host library and converter")
set(CPACK_PACKAGE_DESCRIPTION
  "The XBM filter module (three entry points: probe, load, save), its kernel\n"
  "library, the host library that loads and drives it, their C and C++ headers,\n"
  "CMake and pkg-config files, and xbm, a converter between XBM, PNG and\n"
  "PBM/PGM/PPM.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries are found by dpkg-shlibdeps here and need no dependency.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb_ldconfig_trigger.cmake)
include(CPack)
