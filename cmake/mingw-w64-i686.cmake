# SPDX-License-Identifier: MIT
# Cross build of the Windows library with Debian's MinGW-w64 for i686:
#   cmake -S . -B build-win-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(BRELVON_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
