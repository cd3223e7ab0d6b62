# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
#
# The programs start on Windows (or under Wine) with what the build puts
# beside them: the DataStorage DLL and the compiler's runtime DLLs.
# When Wine is installed, test programs run through it (ctest uses
# CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_ds_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_ds_mingw}-gcc-posix ${_ds_mingw}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_ds_mingw}-g++-posix ${_ds_mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_ds_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_ds_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Nothing of the build host's: its headers and packages are for Linux (the
# header-only CLI11 is taken by hand, see tools/CMakeLists.txt).
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime is the compiler's DLLs (libstdc++, libgcc, winpthread),
# shared by the library and the programs: streams and locales cross the DLL
# boundary, which two static copies of libstdc++ would not allow (a facet of
# one copy is unknown to the other). CMakeLists.txt copies them beside the
# programs.

find_program(DS_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(DS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DS_WINE})
endif()
