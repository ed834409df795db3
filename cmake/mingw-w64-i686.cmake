# Cross-compiles the 32-bit Windows console program with Debian's MinGW-w64,
# in its POSIX thread flavour, which the C++ threads of GoogleTest need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ENVFILL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ENVFILL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ENVFILL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ENVFILL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ENVFILL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs built for Windows run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
