# What the shipped binaries take of the compiler's runtime.  On Windows
# everything built here links it statically (-static, in CMakeLists.txt).
# On Linux the packages' binaries must load on the systems users have:
# glibc 2.34 (Debian 12, Ubuntu 22.04, RHEL 9) for the C++ ones, 2.17 for
# the device library, and nothing of the compiler's on any of them.

if(NOT WIN32 AND NOT AF_SANITIZE)
    add_library(af_dl_find_object OBJECT ${CMAKE_CURRENT_LIST_DIR}/dl_find_object.c)
    set_target_properties(af_dl_find_object PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

# A Linux binary of C++ that the package ships (the trace library,
# device-host): libstdc++ and libgcc linked in, needing nothing of glibc
# past 2.34.  Two pieces of the runtime, built against glibc 2.36, want
# more: std::random_device imports arc4random (2.36), and comes along with
# the objects iostreams pull in, unused, which --gc-sections drops; and the
# unwinder finds unwind tables with _dl_find_object (2.35), which is given
# one of its own (cmake/dl_find_object.c).  Nothing changes elsewhere: the
# sanitizers' runtime comes with the program, and Windows links statically.
function(af_static_runtime target)
    if(WIN32 OR AF_SANITIZE)
        return()
    endif()
    target_link_libraries(${target} PRIVATE af_dl_find_object)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections
                        -Wl,--wrap=_dl_find_object)
endfunction()

# A library with no C++ runtime at all (the device library): no exceptions
# and no run-time type information, so that its code calls nothing of the
# runtime, and linked by the C compiler, so that none of it can be linked
# in; only libgcc's arithmetic helpers are, where the code needs one.
function(af_no_cxx_runtime target)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    if(NOT AF_SANITIZE)
        target_link_options(${target} PRIVATE -static-libgcc)
    endif()
endfunction()
