# Cross-compiles for 32-bit Windows (x86) with Debian's mingw-w64, the posix thread model: the
# stand-ins of vendor programs that are 32-bit (windows/CMakeLists.txt).
set(KW_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include("${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake")
