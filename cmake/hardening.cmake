# Debian's hardening for the builds that are shipped: a program that reads
# packages from anyone gets fortified string and memory functions, stack
# protectors, read-only relocations bound at start-up, and position-independent
# executables. The flags come from dpkg-buildflags with every hardening feature
# on, as a Debian package build would set them (the optimisation, debug and
# path-mapping flags it adds are left to CMake's build type); without it the
# same flags are set by hand.
#
# Debug and sanitizer builds leave them out: _FORTIFY_SOURCE needs
# optimisation, and the sanitizers check what the fortified functions do.
option(QV_HARDENING "Build Release and RelWithDebInfo with Debian's hardening flags" ON)

function(qv_enable_hardening)
  if(NOT QV_HARDENING OR QV_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)

  set(compile -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security)
  set(link -Wl,-z,relro -Wl,-z,now)
  find_program(QV_DPKG_BUILDFLAGS dpkg-buildflags)
  if(QV_DPKG_BUILDFLAGS)
    set(compile)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${QV_DPKG_BUILDFLAGS} --get ${kind}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
      if(kind STREQUAL "LDFLAGS")
        set(link ${flags})
      else()
        list(APPEND compile ${flags})
      endif()
    endforeach()
  endif()
  message(STATUS "Hardening: ${compile} ${link}")
  add_compile_options(${compile})
  add_link_options(${link})
endfunction()
