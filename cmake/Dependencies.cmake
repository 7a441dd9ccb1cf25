# Third-party code: TinyXML and libbzip2 from Debian's source packages (fetched
# into a cache outside the tree), zlib's crc32 from Debian's binary packages.
set(TARN_DEPS_CACHE "$ENV{HOME}/.cache/tarn-updater/deps" CACHE PATH
    "Where Debian's TinyXML and bzip2 sources are fetched to")

execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-deps.sh ${TARN_DEPS_CACHE}
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "Could not fetch TinyXML and bzip2 sources into ${TARN_DEPS_CACHE}")
endif()

set(TINYXML_DIR ${TARN_DEPS_CACHE}/tinyxml-2.6.2)
add_library(tinyxml STATIC
  ${TINYXML_DIR}/tinystr.cpp
  ${TINYXML_DIR}/tinyxml.cpp
  ${TINYXML_DIR}/tinyxmlerror.cpp
  ${TINYXML_DIR}/tinyxmlparser.cpp)
target_include_directories(tinyxml SYSTEM PUBLIC ${TINYXML_DIR})
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_compile_options(tinyxml PRIVATE -w)

set(BZIP2_DIR ${TARN_DEPS_CACHE}/bzip2-1.0.8)
add_library(bz2 STATIC
  ${BZIP2_DIR}/blocksort.c
  ${BZIP2_DIR}/huffman.c
  ${BZIP2_DIR}/crctable.c
  ${BZIP2_DIR}/randtable.c
  ${BZIP2_DIR}/compress.c
  ${BZIP2_DIR}/decompress.c
  ${BZIP2_DIR}/bzlib.c)
target_include_directories(bz2 SYSTEM PUBLIC ${BZIP2_DIR})
target_compile_options(bz2 PRIVATE -w)
set_target_properties(bz2 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# zlib: only crc32 is used. Static on Windows so the program needs no zlib1.dll.
if(WIN32)
  find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
  add_library(zlib_crc STATIC IMPORTED)
  set_target_properties(zlib_crc PROPERTIES IMPORTED_LOCATION ${ZLIB_STATIC})
else()
  find_package(ZLIB REQUIRED)
  add_library(zlib_crc INTERFACE)
  target_link_libraries(zlib_crc INTERFACE ZLIB::ZLIB)
endif()

if(TARN_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
