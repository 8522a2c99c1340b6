# Cross build of the Windows library with Debian's MinGW-w64 for x86_64:
#   cmake -S . -B build-win-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRELVON_MINGW_TRIPLET x86_64-w64-mingw32)

# The POSIX thread model of the compiler: its C++ runtime has std::thread and std::mutex.
find_program(CMAKE_C_COMPILER NAMES ${BRELVON_MINGW_TRIPLET}-gcc-posix ${BRELVON_MINGW_TRIPLET}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BRELVON_MINGW_TRIPLET}-g++-posix ${BRELVON_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${BRELVON_MINGW_TRIPLET}-windres REQUIRED)
find_program(BRELVON_WIDL NAMES ${BRELVON_MINGW_TRIPLET}-widl widl REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${BRELVON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
