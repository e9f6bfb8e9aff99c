# Cross-builds quorlan.exe for 64-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-win
# The program is linked statically, so quorlan.exe needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORLAN_MINGW_PREFIX x86_64-w64-mingw32)
# The win32 thread model needs no threading DLL; Quorlan runs one thread.
find_program(CMAKE_CXX_COMPILER NAMES ${QUORLAN_MINGW_PREFIX}-g++-win32 ${QUORLAN_MINGW_PREFIX}-g++
             REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QUORLAN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORLAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The test suite is a Linux program; tools/windows.sh runs it against
# quorlan.exe under Wine from a build of its own.
set(QUORLAN_TESTS OFF CACHE BOOL "Build the test suite")
