# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which std::thread and std::mutex need) on a Linux host; ctest runs the
# programs through Wine. Which programs carry the C++ runtime inside them and
# which share Qt's runtime DLLs is decided per program (zephrane_static_runtime
# in the top CMakeLists.txt).
#
# With ZEPHRANE_QT_PREFIX naming Qt built for Windows (scripts/build-qt-windows.sh
# prints it), the window and zephrane.exe are built too:
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DZEPHRANE_QT_PREFIX=$(scripts/build-qt-windows.sh | tail -n1)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_zephrane_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zephrane_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zephrane_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_zephrane_triple}-windres)

# Libraries, headers and packages come from the MinGW sysroot only, never from
# the host's /usr; build tools (ninja, wine) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_zephrane_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann/json is header-only, so the host's copy serves Windows as well. Its
# package config would put all of /usr/include on the include path, where the
# host's C headers would shadow MinGW's; so it is found through a small root
# in the build folder that holds links to its package files and its header
# folder and nothing else. The package's own config files are used unchanged.
if(NOT CMAKE_IN_TRY_COMPILE AND EXISTS /usr/share/cmake/nlohmann_json AND EXISTS /usr/include/nlohmann)
  set(_zephrane_host_root "${CMAKE_BINARY_DIR}/host-header-only")
  file(MAKE_DIRECTORY "${_zephrane_host_root}/usr/share/cmake" "${_zephrane_host_root}/usr/include")
  foreach(_link IN ITEMS share/cmake/nlohmann_json include/nlohmann)
    if(NOT EXISTS "${_zephrane_host_root}/usr/${_link}")
      file(CREATE_LINK "/usr/${_link}" "${_zephrane_host_root}/usr/${_link}" SYMBOLIC)
    endif()
  endforeach()
  list(APPEND CMAKE_FIND_ROOT_PATH "${_zephrane_host_root}")
endif()

# Qt for Windows: its packages are searched in its prefix, added as one more
# root, while its build tools (moc, uic, rcc) are the host's own from /usr, as
# when that Qt was built. Qt's generated qt.toolchain.cmake is not used: it
# would load the toolchain file by the path it had on the machine that built Qt.
if(ZEPHRANE_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${ZEPHRANE_QT_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${ZEPHRANE_QT_PREFIX}")
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# ctest (and add_test commands) run the .exe files through Wine. The Debian
# `wine` launcher starts the 64-bit loader for 64-bit programs.
find_program(ZEPHRANE_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(ZEPHRANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZEPHRANE_WINE}")
endif()
