# The header-only libraries of the tools (CLI11, nlohmann-json), from
# Debian's packages.  They are copied into the build tree so that a
# cross-compiler sees only them, never the rest of /usr/include.
set(AF_THIRD_PARTY ${CMAKE_BINARY_DIR}/third_party/include)
foreach(dir CLI nlohmann)
    if(NOT EXISTS /usr/include/${dir})
        message(FATAL_ERROR "/usr/include/${dir} is missing: install libcli11-dev and nlohmann-json3-dev")
    endif()
    file(COPY /usr/include/${dir} DESTINATION ${AF_THIRD_PARTY})
endforeach()
add_library(af_third_party INTERFACE)
target_include_directories(af_third_party SYSTEM INTERFACE ${AF_THIRD_PARTY})
