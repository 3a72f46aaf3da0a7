# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the POSIX
# thread model, so std::thread and std::mutex work), against the dependency
# cache that scripts/windows-deps builds. Every library is found in the cache's
# prefix only, never in the build machine's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMORA_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMORA_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMORA_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMORA_WINDOWS_TRIPLE}-windres)

if(DEFINED ENV{LUMORA_WINDOWS_CACHE} AND NOT "$ENV{LUMORA_WINDOWS_CACHE}" STREQUAL "")
  set(LUMORA_WINDOWS_PREFIX "$ENV{LUMORA_WINDOWS_CACHE}/prefix")
else()
  set(LUMORA_WINDOWS_PREFIX "$ENV{HOME}/.cache/lumora-windows/prefix")
endif()

set(CMAKE_FIND_ROOT_PATH ${LUMORA_WINDOWS_PREFIX} /usr/${LUMORA_WINDOWS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# What the dependency builds install here is found before anything else.
list(PREPEND CMAKE_PREFIX_PATH ${LUMORA_WINDOWS_PREFIX})

# pkg-config reads the prefix's .pc files and nothing else. The libraries are
# static, so their private dependencies (Winsock, the crypto API, winmm …)
# must be linked too.
set(ENV{PKG_CONFIG_LIBDIR} "${LUMORA_WINDOWS_PREFIX}/lib/pkgconfig:${LUMORA_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# The test suites run under Wine (Debian's wine64).
find_program(LUMORA_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(LUMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMORA_WINE})
endif()

# Fully static programs: libgcc, libstdc++ and winpthread are linked in, so an
# .exe runs under Wine or on a PC without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
