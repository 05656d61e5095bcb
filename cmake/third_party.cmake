# Third-party libraries, from Debian's packages, the same for every target.

# Header-only ones, copied from /usr/include into the build tree so that a
# cross-compiler sees only them, never the rest of /usr/include: the tools'
# (CLI11, nlohmann-json) and the device library's (fast_float).
# af_copied_headers(target packages dir...)
function(af_copied_headers target packages)
    set(include ${CMAKE_BINARY_DIR}/third_party/${target}/include)
    foreach(dir ${ARGN})
        if(NOT EXISTS /usr/include/${dir})
            message(FATAL_ERROR "/usr/include/${dir} is missing: install ${packages}")
        endif()
        file(COPY /usr/include/${dir} DESTINATION ${include})
    endforeach()
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${include})
endfunction()

af_copied_headers(af_third_party "libcli11-dev and nlohmann-json3-dev" CLI nlohmann)
af_copied_headers(af_fast_float libfast-float-dev fast_float)
