# 32-bit Windows (PE32, i386).
set(AF_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
