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
# A shlibs file and the ldconfig trigger for libzvmig.so.1.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
