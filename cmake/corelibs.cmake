# The core, in three layers that the build keeps apart: each library sees only
# its own folder and the layers below it, so an include that reaches upwards
# does not compile.
#
#   <prefix>settings  settings/   paths, file keys, the registry lock, results (Qt Core)
#   <prefix>registry  registry/   preferences and the registry: its database, the rules
#                                 of a file's layers, the journal of a change, content
#                                 hashes, the import of Settings.xml (Qt Core, SQLite, xxHash)
#   <prefix>core      pack/       package format, scanner, install, create, uninstall,
#                                 start-up, launch (Qt Core, Qt Concurrent, zlib,
#                                 libdeflate where there is one)
#
# The window layers (gui/, see guilibs.cmake) and qvpack (cli/) sit on top.
# The main build and the fuzz build both make the core through this one function.
function(qv_add_core_libraries prefix top)
  file(GLOB settings_sources CONFIGURE_DEPENDS ${top}/settings/*.cpp)
  add_library(${prefix}settings STATIC ${settings_sources})
  target_include_directories(${prefix}settings PUBLIC ${top}/settings)
  target_link_libraries(${prefix}settings PUBLIC Qt6::Core)

  file(GLOB registry_sources CONFIGURE_DEPENDS ${top}/registry/*.cpp)
  add_library(${prefix}registry STATIC ${registry_sources})
  target_include_directories(${prefix}registry PUBLIC ${top}/registry)
  find_package(SQLite3 REQUIRED)
  # xxHash comes without a CMake package on Debian: its header and library are found directly.
  find_path(QV_XXHASH_INCLUDE_DIR xxhash.h)
  find_library(QV_XXHASH_LIBRARY xxhash)
  if(NOT QV_XXHASH_INCLUDE_DIR OR NOT QV_XXHASH_LIBRARY)
    message(FATAL_ERROR "xxHash not found (Debian: libxxhash-dev)")
  endif()
  target_include_directories(${prefix}registry PRIVATE ${QV_XXHASH_INCLUDE_DIR})
  target_link_libraries(${prefix}registry PUBLIC ${prefix}settings Qt6::Core SQLite::SQLite3 ${QV_XXHASH_LIBRARY})

  file(GLOB core_sources CONFIGURE_DEPENDS ${top}/pack/*.cpp)
  add_library(${prefix}core STATIC ${core_sources})
  target_include_directories(${prefix}core PUBLIC ${top}/pack)
  target_link_libraries(${prefix}core PUBLIC ${prefix}registry ${prefix}settings Qt6::Core Qt6::Concurrent ZLIB::ZLIB)
  # libdeflate, where the system has it, inflates small entries whole in half
  # of zlib's time; without it zlib inflates everything.
  find_path(QV_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(QV_LIBDEFLATE_LIBRARY deflate)
  if(QV_LIBDEFLATE_INCLUDE_DIR AND QV_LIBDEFLATE_LIBRARY)
    target_include_directories(${prefix}core PRIVATE ${QV_LIBDEFLATE_INCLUDE_DIR})
    target_link_libraries(${prefix}core PUBLIC ${QV_LIBDEFLATE_LIBRARY})
    target_compile_definitions(${prefix}core PRIVATE QV_HAVE_LIBDEFLATE=1)
  else()
    message(STATUS "libdeflate not found: small entries are inflated with zlib")
  endif()
endfunction()
