# Cross-compiles the Windows helper programs for Windows x86-64 with Debian's mingw-w64
# (the posix thread model). Used by windows/CMakeLists.txt for its own nested build;
# cmake/MingwToolchainI686.cmake names the 32-bit compilers first and includes this file.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT DEFINED KW_MINGW_PREFIX)
  set(KW_MINGW_PREFIX x86_64-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()

find_program(CMAKE_C_COMPILER NAMES ${KW_MINGW_PREFIX}-gcc-posix ${KW_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KW_MINGW_PREFIX}-g++-posix ${KW_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KW_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
