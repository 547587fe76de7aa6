# Toolchain for building Qt itself for 64-bit Windows with Debian's MinGW-w64
# (posix thread model). Unlike mingw-w64-x86_64.cmake, which links the
# project's own test programs statically, Qt's DLLs use the shared MinGW
# runtime (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll), the way
# every MinGW build of Qt does, so one copy of the C++ runtime serves them all.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_zephrane_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zephrane_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zephrane_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_zephrane_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_zephrane_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
