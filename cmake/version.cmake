# The project's version reaches the header and the Windows module.
#
# include/b1reader.h states it as B1READER_VERSION for hosts that compile
# against it: a header that says anything else stops the configure step, so
# the two cannot drift apart. On Windows, B1_VERSION_RESOURCE names the
# module DLL's version resource (file and product version, name and
# description), made from cmake/b1reader.rc.in and compiled by windres.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/b1reader.h B1_HEADER_VERSION_LINE
  REGEX "^#define B1READER_VERSION ")
string(REGEX MATCH "\"([^\"]*)\"" B1_HEADER_VERSION_QUOTED "${B1_HEADER_VERSION_LINE}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/b1reader.h defines B1READER_VERSION \"${CMAKE_MATCH_1}\", "
    "but the project's version is ${PROJECT_VERSION}: set both to the same value")
endif()

if(WIN32)
  set(B1_VERSION_RESOURCE ${PROJECT_BINARY_DIR}/b1reader_version.rc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/b1reader.rc.in ${B1_VERSION_RESOURCE} @ONLY)
endif()
