# Third-party code: TinyXML, libbzip2, libdivsufsort, libsodium and libzstd from Debian's source
# packages (fetched into a cache outside the tree), zlib's crc32 from Debian's
# binary packages.
set(TARN_DEPS_CACHE "$ENV{HOME}/.cache/tarn-updater/deps" CACHE PATH
    "Where Debian's TinyXML, bzip2, libdivsufsort, libsodium and libzstd sources are fetched to")

execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-deps.sh ${TARN_DEPS_CACHE}
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "Could not fetch TinyXML, bzip2, libdivsufsort, libsodium and libzstd sources into ${TARN_DEPS_CACHE}")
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

# libdivsufsort builds the patch maker's suffix array. Its two headers come
# from templates; the values are fixed here rather than probed since both
# compilers are GCC with C99 headers. 32-bit indexes: inputs stay below 2 GiB.
set(DIVSUFSORT_DIR ${TARN_DEPS_CACHE}/libdivsufsort-2.0.1)
set(DIVSUFSORT_GENERATED ${CMAKE_BINARY_DIR}/divsufsort)
foreach(header HAVE_INTTYPES_H HAVE_STDDEF_H HAVE_STDINT_H HAVE_STDLIB_H HAVE_STRING_H
               HAVE_MEMORY_H HAVE_SYS_TYPES_H)
  set(${header} 1)
endforeach()
set(PROJECT_VERSION_FULL 2.0.1)
set(INLINE inline)
set(INCFILE "#include <inttypes.h>")
set(DIVSUFSORT_IMPORT "")
set(DIVSUFSORT_EXPORT "")
set(W64BIT "")
set(SAUCHAR_TYPE uint8_t)
set(SAINT32_TYPE int32_t)
set(SAINDEX_TYPE int32_t)
set(SAINT_PRId PRId32)
set(SAINDEX_PRId PRId32)
configure_file(${DIVSUFSORT_DIR}/include/config.h.cmake ${DIVSUFSORT_GENERATED}/config.h)
configure_file(${DIVSUFSORT_DIR}/include/divsufsort.h.cmake ${DIVSUFSORT_GENERATED}/divsufsort.h @ONLY)
add_library(divsufsort STATIC
  ${DIVSUFSORT_DIR}/lib/divsufsort.c
  ${DIVSUFSORT_DIR}/lib/sssort.c
  ${DIVSUFSORT_DIR}/lib/trsort.c
  ${DIVSUFSORT_DIR}/lib/utils.c)
target_include_directories(divsufsort SYSTEM PUBLIC ${DIVSUFSORT_GENERATED})
target_include_directories(divsufsort PRIVATE ${DIVSUFSORT_DIR}/include)
target_compile_definitions(divsufsort PRIVATE HAVE_CONFIG_H=1)
target_compile_options(divsufsort PRIVATE -w)
# With OpenMP it sorts the suffixes of each two-byte bucket on every core:
# the index of the largest pair (177 MB) took 26 s on one. The array is the
# same either way. Only the tools and tests link it, never the updater. Not
# on Windows: MinGW's OpenMP comes as libgomp-1.dll, and the programs must
# need no DLL beyond those Windows ships.
if(NOT WIN32)
  find_package(OpenMP COMPONENTS C)
endif()
if(OpenMP_C_FOUND)
  target_link_libraries(divsufsort PRIVATE OpenMP::OpenMP_C)
endif()

# libsodium: Ed25519 (keys, signing, verifying), SHA-256 and what they stand
# on, in the portable C implementations, for both compilers alike. The
# configure step is replaced by the few definitions these files look at.
# Left out on purpose: HAVE_TI_MODE, so the 64-bit build does the field
# arithmetic with the same 32-bit limbs as the shipped 32-bit updater; and
# core.c, whose sodium_init() picks implementations of primitives not built
# here (none of the files below dispatch at run time, and randombytes seeds
# itself on first use); cmake/sodium/misuse.c stands in for the one function of
# core.c the others call. randombytes.c is whole, ChaCha20 included, because its
# deterministic generator shares the object with randombytes_buf().
set(SODIUM_DIR ${TARN_DEPS_CACHE}/libsodium-1.0.18/src/libsodium)
add_library(sodium STATIC
  ${SODIUM_DIR}/crypto_sign/ed25519/ref10/keypair.c
  ${SODIUM_DIR}/crypto_sign/ed25519/ref10/sign.c
  ${SODIUM_DIR}/crypto_sign/ed25519/ref10/open.c
  ${SODIUM_DIR}/crypto_core/ed25519/ref10/ed25519_ref10.c
  ${SODIUM_DIR}/crypto_hash/sha256/cp/hash_sha256_cp.c
  ${SODIUM_DIR}/crypto_hash/sha512/cp/hash_sha512_cp.c
  ${SODIUM_DIR}/crypto_verify/sodium/verify.c
  ${SODIUM_DIR}/crypto_stream/chacha20/stream_chacha20.c
  ${SODIUM_DIR}/crypto_stream/chacha20/ref/chacha20_ref.c
  ${SODIUM_DIR}/randombytes/randombytes.c
  ${SODIUM_DIR}/randombytes/sysrandom/randombytes_sysrandom.c
  ${SODIUM_DIR}/sodium/utils.c
  ${CMAKE_SOURCE_DIR}/cmake/sodium/misuse.c)
target_include_directories(sodium SYSTEM PUBLIC ${SODIUM_DIR}/include)
target_include_directories(sodium PRIVATE ${SODIUM_DIR}/include/sodium)
target_compile_definitions(sodium PUBLIC SODIUM_STATIC)
target_compile_definitions(sodium PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1
                           HAVE_C_VARARRAYS=1 HAVE_INLINE_ASM=1)
if(NOT WIN32)
  # glibc: explicit_bzero for sodium_memzero, getrandom() for randombytes,
  # weak symbols (ELF only) against link-time folding of the wiping.
  target_compile_definitions(sodium PRIVATE HAVE_EXPLICIT_BZERO=1 HAVE_WEAK_SYMBOLS=1
                             HAVE_SYS_RANDOM_H=1 HAVE_GETRANDOM=1)
endif()
target_compile_options(sodium PRIVATE -w)
set_target_properties(sodium PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(WIN32)
  # randombytes draws on RtlGenRandom (advapi32's SystemFunction036).
  target_link_libraries(sodium PUBLIC advapi32)
endif()

# libzstd in two parts: zstd_decode (the frame decoder and what it stands on)
# for the updater and tarn-patch, zstd_encode (the compressor) for the maker and
# the tests. No legacy formats, no dictionary builder. The x86-64 assembly
# Huffman decoder is left out so that both builds run the same C code the
# shipped 32-bit updater runs. Only the compressor has worker threads
# (ZSTD_MULTITHREAD: POSIX threads, or Windows' own on MinGW, so no DLL): the
# decoder, and so the updater and tarn-patch, stay on the calling thread.
set(ZSTD_DIR ${TARN_DEPS_CACHE}/libzstd-1.5.4+dfsg2/lib)
add_library(zstd_decode STATIC
  ${ZSTD_DIR}/common/debug.c
  ${ZSTD_DIR}/common/entropy_common.c
  ${ZSTD_DIR}/common/error_private.c
  ${ZSTD_DIR}/common/fse_decompress.c
  ${ZSTD_DIR}/common/xxhash.c
  ${ZSTD_DIR}/common/zstd_common.c
  ${ZSTD_DIR}/decompress/huf_decompress.c
  ${ZSTD_DIR}/decompress/zstd_ddict.c
  ${ZSTD_DIR}/decompress/zstd_decompress.c
  ${ZSTD_DIR}/decompress/zstd_decompress_block.c)
target_include_directories(zstd_decode SYSTEM PUBLIC ${ZSTD_DIR})
target_compile_definitions(zstd_decode PUBLIC ZSTD_LEGACY_SUPPORT=0)
target_compile_definitions(zstd_decode PRIVATE ZSTD_DISABLE_ASM=1 XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_decode PRIVATE -w)
set_target_properties(zstd_decode PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(zstd_encode STATIC
  ${ZSTD_DIR}/common/pool.c
  ${ZSTD_DIR}/common/threading.c
  ${ZSTD_DIR}/compress/fse_compress.c
  ${ZSTD_DIR}/compress/hist.c
  ${ZSTD_DIR}/compress/huf_compress.c
  ${ZSTD_DIR}/compress/zstd_compress.c
  ${ZSTD_DIR}/compress/zstd_compress_literals.c
  ${ZSTD_DIR}/compress/zstd_compress_sequences.c
  ${ZSTD_DIR}/compress/zstd_compress_superblock.c
  ${ZSTD_DIR}/compress/zstd_double_fast.c
  ${ZSTD_DIR}/compress/zstd_fast.c
  ${ZSTD_DIR}/compress/zstd_lazy.c
  ${ZSTD_DIR}/compress/zstd_ldm.c
  ${ZSTD_DIR}/compress/zstd_opt.c
  ${ZSTD_DIR}/compress/zstdmt_compress.c)
find_package(Threads REQUIRED)
target_link_libraries(zstd_encode PUBLIC zstd_decode Threads::Threads)
target_compile_definitions(zstd_encode PRIVATE ZSTD_DISABLE_ASM=1 XXH_NAMESPACE=ZSTD_
                           ZSTD_MULTITHREAD=1)
target_compile_options(zstd_encode PRIVATE -w)
set_target_properties(zstd_encode PROPERTIES POSITION_INDEPENDENT_CODE ON)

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
