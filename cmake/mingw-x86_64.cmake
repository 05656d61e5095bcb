# 64-bit Windows (PE32+, x86-64).
set(AF_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
