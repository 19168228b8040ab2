# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX-threads variant, so std::thread,
# std::jthread and std::mutex come from libstdc++ over winpthreads).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DMARVANE_WINDOWS_DEPS=$HOME/.cache/marvane-windows/prefix
#
# MARVANE_WINDOWS_DEPS is the prefix that scripts/windows-deps.sh fills with the static libraries
# Debian does not ship for mingw (libcurl over Schannel, libzip, FreeType).
#
# The header-only libraries (nlohmann/json, Boost, fmt) are taken from the host's /usr/include, but
# never by adding /usr/include itself: that folder also holds glibc's headers, which would shadow
# mingw's C library. A folder of symbolic links to just those trees is made in the build folder and
# given with -isystem.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MARVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MARVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MARVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MARVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MARVANE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${MARVANE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# The dependency prefix: from the cache entry, else the environment, else the default cache folder.
if(NOT MARVANE_WINDOWS_DEPS)
  if(DEFINED ENV{MARVANE_WINDOWS_DEPS})
    set(MARVANE_WINDOWS_DEPS "$ENV{MARVANE_WINDOWS_DEPS}")
  elseif(DEFINED ENV{MARVANE_WINDOWS_CACHE})
    set(MARVANE_WINDOWS_DEPS "$ENV{MARVANE_WINDOWS_CACHE}/prefix")
  else()
    set(MARVANE_WINDOWS_DEPS "$ENV{HOME}/.cache/marvane-windows/prefix")
  endif()
endif()
set(MARVANE_WINDOWS_DEPS "${MARVANE_WINDOWS_DEPS}" CACHE PATH "prefix of the Windows libraries built from Debian sources")
# try_compile projects see the toolchain again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${MARVANE_MINGW_TRIPLE} ${MARVANE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# CMake's Windows platform file prefers import libraries (.dll.a) and is read after this file, so the
# libraries that come in both forms are named outright: nothing needs a DLL beside the executable.
set(ZLIB_LIBRARY /usr/${MARVANE_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "static zlib")
set(ZLIB_INCLUDE_DIR /usr/${MARVANE_MINGW_TRIPLE}/include CACHE PATH "zlib headers")

# pkg-config must see only the cross prefix, never the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${MARVANE_WINDOWS_DEPS}/lib/pkgconfig:/usr/${MARVANE_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The folder of links to the host's header-only trees.
set(MARVANE_HEADER_ONLY_DIR "${CMAKE_BINARY_DIR}/header-only-include")
if(NOT CMAKE_BINARY_DIR MATCHES "/CMakeFiles/CMake(Tmp|Scratch)")
  file(MAKE_DIRECTORY "${MARVANE_HEADER_ONLY_DIR}")
  foreach(tree nlohmann boost fmt)
    if(EXISTS /usr/include/${tree} AND NOT EXISTS "${MARVANE_HEADER_ONLY_DIR}/${tree}")
      file(CREATE_LINK /usr/include/${tree} "${MARVANE_HEADER_ONLY_DIR}/${tree}" SYMBOLIC)
    endif()
  endforeach()
endif()
# Added after the project's own folders and the sysroot, as a system folder (no warnings from it).
set(CMAKE_CXX_FLAGS_INIT "-isystem ${MARVANE_HEADER_ONLY_DIR}")
# The C compiler (dependency builds) gets no host headers at all.

# libgcc, libstdc++ and winpthreads linked in: the .exe runs under Wine without hunting for DLLs.
# In C++23 mode GCC 12's <typeinfo> defines type_info::operator== inline, while the static libstdc++
# of the mingw target also carries an out-of-line copy (GCC bug 110572, mended in GCC 14): the two
# are the same comparison, so the linker is allowed to keep one of them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Programs of the build (tests) run under Debian's Wine in a prefix of their own, never the user's
# ~/.wine; a fresh prefix is made on first use. windows.sh points it at a temporary folder.
set(MARVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "WINEPREFIX=${MARVANE_WINEPREFIX}" WINEDEBUG=-all
  /usr/lib/wine/wine64)
