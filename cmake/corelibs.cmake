# The core, in layers that the build keeps apart: each library sees only its
# own folder and the layers below it, so an include that reaches upwards does
# not compile (docs/architecture.md).
#
#   <prefix>base      base/      results, progress, file keys, paths, text, content
#                                hashes (Qt Core, xxHash)
#   <prefix>disk      disk/      the disk engine: folder handles, the change and its
#                                journal, free space, files the user chose (Qt Core)
#   <prefix>registry  registry/  the database, the transaction, the lock, the rules of
#                                a file's layers, the read view, the import of
#                                Settings.xml (SQLite)
#   <prefix>format    format/    the binary stream, reading and writing packages
#                                (zlib, libdeflate where there is one, Qt Concurrent)
#   <prefix>track     track/     the scanner of a track's references
#   <prefix>jobs      jobs/      one job per workflow: create, install, uninstall,
#                                check, repair, start-up, the ride, sets of packages
#                                (libarchive)
#
# <prefix>core gathers them for the programs; it never links Qt Widgets, Gui or
# Network. The window layers (gui/, see guilibs.cmake) and qvpack (cli/) sit on
# top. The main build and the fuzz build both make the core through this one
# function.
function(qv_add_core_layer prefix top layer)
  file(GLOB sources CONFIGURE_DEPENDS ${top}/${layer}/*.cpp)
  add_library(${prefix}${layer} STATIC ${sources})
  target_include_directories(${prefix}${layer} PUBLIC ${top}/${layer})
  target_link_libraries(${prefix}${layer} PUBLIC ${ARGN})
endfunction()

function(qv_add_core_libraries prefix top)
  # xxHash comes without a CMake package on Debian: its header and library are found directly.
  find_path(QV_XXHASH_INCLUDE_DIR xxhash.h)
  find_library(QV_XXHASH_LIBRARY xxhash)
  if(NOT QV_XXHASH_INCLUDE_DIR OR NOT QV_XXHASH_LIBRARY)
    message(FATAL_ERROR "xxHash not found (Debian: libxxhash-dev)")
  endif()
  qv_add_core_layer(${prefix} ${top} base Qt6::Core ${QV_XXHASH_LIBRARY})
  target_include_directories(${prefix}base PRIVATE ${QV_XXHASH_INCLUDE_DIR})
  qv_add_core_layer(${prefix} ${top} disk ${prefix}base)

  find_package(SQLite3 REQUIRED)
  qv_add_core_layer(${prefix} ${top} registry ${prefix}disk SQLite::SQLite3)

  qv_add_core_layer(${prefix} ${top} format ${prefix}disk Qt6::Concurrent ZLIB::ZLIB)
  # libdeflate, where the system has it, inflates small entries whole in half
  # of zlib's time; without it zlib inflates everything.
  find_path(QV_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(QV_LIBDEFLATE_LIBRARY deflate)
  if(QV_LIBDEFLATE_INCLUDE_DIR AND QV_LIBDEFLATE_LIBRARY)
    target_include_directories(${prefix}format PRIVATE ${QV_LIBDEFLATE_INCLUDE_DIR})
    target_link_libraries(${prefix}format PUBLIC ${QV_LIBDEFLATE_LIBRARY})
    target_compile_definitions(${prefix}format PRIVATE QV_HAVE_LIBDEFLATE=1)
  else()
    message(STATUS "libdeflate not found: small entries are inflated with zlib")
  endif()

  qv_add_core_layer(${prefix} ${top} track ${prefix}format)
  find_package(LibArchive REQUIRED)
  qv_add_core_layer(${prefix} ${top} jobs ${prefix}track ${prefix}registry Qt6::Concurrent LibArchive::LibArchive)
  # The packages' own reader is format/archive.h, which the include path finds
  # first: libarchive's header is reached through a name of its own.
  set(forward ${CMAKE_BINARY_DIR}/qv_libarchive/${prefix}/libarchive.h)
  file(WRITE ${forward}.in
       "#include \"${LibArchive_INCLUDE_DIRS}/archive.h\"\n#include \"${LibArchive_INCLUDE_DIRS}/archive_entry.h\"\n")
  configure_file(${forward}.in ${forward} COPYONLY)
  target_include_directories(${prefix}jobs PRIVATE ${CMAKE_BINARY_DIR}/qv_libarchive/${prefix})

  add_library(${prefix}core INTERFACE)
  target_link_libraries(${prefix}core INTERFACE ${prefix}jobs)
endfunction()
