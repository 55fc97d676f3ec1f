# The browser build: its libraries come from the prefix scripts/setup-web builds from
# Debian's sources (outside the clone), found through their pkg-config files only.
if(DEFINED ENV{PELORA_WEB_CACHE})
  set(pelora_web_default_prefix "$ENV{PELORA_WEB_CACHE}/current")
else()
  set(pelora_web_default_prefix "$ENV{HOME}/.cache/pelora-web/current")
endif()
set(PELORA_WEB_PREFIX "${pelora_web_default_prefix}" CACHE PATH
    "Where scripts/setup-web installed the web libraries (its link to the current ones)")
if(NOT EXISTS "${PELORA_WEB_PREFIX}/versions.txt")
  message(FATAL_ERROR "no web libraries in ${PELORA_WEB_PREFIX}: run scripts/setup-web")
endif()
get_filename_component(PELORA_WEB_PREFIX "${PELORA_WEB_PREFIX}" REALPATH)
# A new prefix (setup-web rebuilt the libraries for new versions) makes every pkg-config
# answer cached from the old one stale.
if(DEFINED PELORA_WEB_PREFIX_USED AND NOT PELORA_WEB_PREFIX_USED STREQUAL PELORA_WEB_PREFIX)
  get_cmake_property(pelora_cached CACHE_VARIABLES)
  foreach(name IN LISTS pelora_cached)
    if(name MATCHES "^(__pkg_config_checked_|pkgcfg_lib_)")
      unset(${name} CACHE)
    endif()
  endforeach()
endif()
set(PELORA_WEB_PREFIX_USED "${PELORA_WEB_PREFIX}" CACHE INTERNAL "")

list(APPEND CMAKE_FIND_ROOT_PATH "${PELORA_WEB_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${PELORA_WEB_PREFIX}")
set(ENV{PKG_CONFIG_LIBDIR} "${PELORA_WEB_PREFIX}/lib/pkgconfig:${PELORA_WEB_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Threads share the module's memory, so every object is built for it; C++ exceptions are
# caught as on the desktop (emscripten ignores them unless told).
add_compile_options(-pthread -fexceptions)
add_link_options(-pthread -fexceptions)

# The font the program opens at start, in its file system: the app packages its first font
# there (the characters of the screens up to the sign-in) and fetches the whole one after
# it, into PELORA_WEB_FULL_FONT_PATH; the render bench packages the whole font there.
set(PELORA_WEB_FONT_PATH /pelora/font/PeloraCJK.otf)
set(PELORA_WEB_FULL_FONT_PATH /pelora/font/PeloraCJK-full.otf)
# Where the build makes them (native/web).
set(PELORA_WEB_FONT ${CMAKE_BINARY_DIR}/font/PeloraCJK.otf)
set(PELORA_WEB_FIRST_FONT ${CMAKE_BINARY_DIR}/font/PeloraCJK-first.otf)
