# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS). CPack calls ldconfig
# from a postinst and a postrm script; a package with a postrm stays in dpkg's records after
# `apt remove` until it is purged. The ldconfig trigger that Debian's own library packages use
# does the same with no script, so each .deb gets it instead of CPack's two scripts.
find_program(XBM_DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${XBM_DPKG_DEB} --raw-extract "${package}" "${tree}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package}: ${errors}")
  endif()
  foreach(script postinst postrm)
    set(file "${tree}/DEBIAN/${script}")
    if(NOT EXISTS "${file}")
      continue()
    endif()
    file(READ "${file}" text)
    # Only CPack's own script goes, the one that does nothing but call ldconfig.
    if(NOT text MATCHES "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n$")
      message(FATAL_ERROR "${script} of ${package} does more than call ldconfig:\n${text}")
    endif()
    file(REMOVE "${file}")
  endforeach()
  file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
  execute_process(COMMAND ${XBM_DPKG_DEB} --root-owner-group -Zgzip --build "${tree}" "${package}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${package}: ${errors}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
