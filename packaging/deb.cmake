# The Debian package: `cmake --build --preset release --target package` writes
# build-release/zvmig_<version>_<arch>.deb holding what `cmake --install` installs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zvmig)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zvmig maintainers <zvmig@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "migrates a fax server's data to a new installation")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The zvmig command and the libzvmig library carry users' routing, list and mail configuration, client files and fax documents, the directory databases and the fax driver configuration from an old installation into a new one.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the ELF files themselves (dpkg-shlibdeps); the library is loaded with
# dlopen, and ships in the same package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The LDAP client library is loaded with dlopen at the first directory server lookup, so
# dpkg-shlibdeps does not see it: its dependency comes from its package's shlibs entry, the one
# dpkg-shlibdeps would have written had it been linked.
get_filename_component(_ldap_dir ${ZVMIG_LDAP_LINK_LIBRARY} DIRECTORY)
execute_process(COMMAND dpkg-query -S ${_ldap_dir}/${ZVMIG_LDAP_SONAME}
                OUTPUT_VARIABLE _ldap_owner RESULT_VARIABLE _ldap_query ERROR_QUIET)
set(_ldap_depends "")
if(_ldap_query EQUAL 0 AND _ldap_owner MATCHES "^([^:,]+(:[a-z0-9]+)?):"
   AND ZVMIG_LDAP_SONAME MATCHES "^(.+)\\.so\\.([^.]+)$")
  set(_ldap_shlib "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
  string(REGEX MATCH "^[^:,]+(:[a-z0-9]+)?" _ldap_package "${_ldap_owner}")
  execute_process(COMMAND dpkg-query --control-show ${_ldap_package} shlibs
                  OUTPUT_VARIABLE _ldap_shlibs RESULT_VARIABLE _ldap_query ERROR_QUIET)
  string(REPLACE "\n" ";" _ldap_shlibs "${_ldap_shlibs}")
  foreach(_line IN LISTS _ldap_shlibs)
    string(FIND "${_line}" "${_ldap_shlib}" _at)
    if(_at EQUAL 0)
      string(LENGTH "${_ldap_shlib}" _skip)
      string(SUBSTRING "${_line}" ${_skip} -1 _ldap_depends)
      break()
    endif()
  endforeach()
endif()
if(_ldap_depends STREQUAL "")
  message(WARNING "no Debian package found for ${ZVMIG_LDAP_SONAME}; the package will not depend on it")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_ldap_depends}")
endif()
# A shlibs file and the ldconfig trigger for libzvmig.so.1.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
