# What an integrator builds against, and the Debian package.
#
# Installed beside the module (src/), its support library (support/) and b1
# (tools/): the header's pkg-config file and CMake package, both relocatable,
# so that `pkg-config --cflags --libs b1reader` and find_package(b1reader)
# work from an unpacked archive as from an install prefix; the README, the
# host integration guide and the example host's sources.
include(CMakePackageConfigHelpers)

# Where src/ and support/ install the module and its support library, and
# the names hosts load them by.
if(WIN32)
  set(B1_MODULE_INSTALL_DIR bin)
  set(B1_MODULE_FILE_NAME b1reader.dll)
  set(B1_SUPPORT_FILE_NAME dizir.dll)
  set(B1_PKGCONFIG_LIBS "")
else()
  set(B1_MODULE_INSTALL_DIR lib)
  set(B1_MODULE_FILE_NAME libb1reader.so)
  set(B1_SUPPORT_FILE_NAME libdizir.so)
  set(B1_PKGCONFIG_LIBS "-l${CMAKE_DL_LIBS}")
endif()
set(B1_INCLUDE_INSTALL_DIR include)
set(B1_CMAKE_INSTALL_DIR lib/cmake/b1reader)
set(B1_DOC_INSTALL_DIR share/doc/b1reader)

configure_file(${CMAKE_CURRENT_LIST_DIR}/b1reader.pc.in ${PROJECT_BINARY_DIR}/b1reader.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/b1reader.pc DESTINATION lib/pkgconfig)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/b1reader-config.cmake.in
  ${PROJECT_BINARY_DIR}/b1reader-config.cmake
  INSTALL_DESTINATION ${B1_CMAKE_INSTALL_DIR}
  PATH_VARS B1_INCLUDE_INSTALL_DIR B1_MODULE_INSTALL_DIR)
# A 32-bit package does not satisfy a 64-bit build, nor the other way round.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/b1reader-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/b1reader-config.cmake
  ${PROJECT_BINARY_DIR}/b1reader-config-version.cmake
  DESTINATION ${B1_CMAKE_INSTALL_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/host-integration.md
  DESTINATION ${B1_DOC_INSTALL_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/minimal-host
  DESTINATION ${B1_DOC_INSTALL_DIR}/examples)

if(WIN32)
  return()
endif()

# The Debian package: b1, the module and its support library, with the
# files above, under /usr (b1 finds the module in the lib folder beside its
# bin folder).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME b1reader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}, and the b1 tool")
set(CPACK_PACKAGE_CONTACT "b1reader maintainers <maintainers@users.noreply.c-seed-62471ddf.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
b1 lists, extracts, tests and creates B1 archives (one or more volume
files) through the b1reader module, a dynamic library that document-
filtering hosts load. The package holds b1, the module and its support
library, the C header, a pkg-config file, a CMake package and an example
host's sources.")
include(CPack)
