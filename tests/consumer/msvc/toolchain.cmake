# Windows in Microsoft's conventions: clang for the target AF_MSVC_TARGET
# (i686-pc-windows-msvc, x86_64-pc-windows-msvc), linked by lld-link.
# Microsoft's C runtime is not on this machine: the compiler is taken as
# working, and the program needs nothing but mingw-w64's kernel32 (given
# as CMAKE_C_STANDARD_LIBRARIES).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${AF_MSVC_TARGET})
set(CMAKE_C_COMPILER_WORKS TRUE)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
