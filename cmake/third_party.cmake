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

# Compiled ones, each a static library built from the upstream sources of
# Debian's source package, which dev.sh fetches into build/<package>-source:
# Debian's binary packages hold only shared libraries, and what the project
# ships depends on none.  Each is built only for a target that links it.
# They go into shared libraries that export only their own names, hence
# position-independent and hidden.  Their sources' warnings are silenced,
# not ours: their headers come in as system headers, so a file of ours that
# includes them still builds with every warning an error.
# af_source_library(target package INCLUDE dir SOURCES glob... [DEFINITIONS def...])
function(af_source_library target package)
    cmake_parse_arguments(L "" "INCLUDE" "SOURCES;DEFINITIONS" ${ARGN})
    set(source ${CMAKE_SOURCE_DIR}/build/${package}-source)
    if(NOT EXISTS ${source}/${L_INCLUDE})
        message(FATAL_ERROR "No ${package} sources in ${source}: ./dev.sh sources fetches them")
    endif()
    list(TRANSFORM L_SOURCES PREPEND ${source}/)
    file(GLOB sources ${L_SOURCES})
    add_library(${target} STATIC EXCLUDE_FROM_ALL ${sources})
    target_include_directories(${target} SYSTEM PUBLIC ${source}/${L_INCLUDE})
    target_compile_definitions(${target} PUBLIC ${L_DEFINITIONS})
    target_compile_options(${target} PRIVATE -w)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# simdjson from its single-file form.  On 32-bit x86 it has only its
# portable kernel and says so in every file that includes it.
af_source_library(af_simdjson simdjson INCLUDE singleheader SOURCES singleheader/simdjson.cpp
                  DEFINITIONS SIMDJSON_NO_PORTABILITY_WARNING)
# As simdjson's own build does: GCC's split AVX loads and stores slow its
# kernels down.
target_compile_options(af_simdjson PRIVATE
    $<$<CXX_COMPILER_ID:GNU>:-mno-avx256-split-unaligned-load -mno-avx256-split-unaligned-store>)
# Without its self-test (mu::Test::ParserTester, a quarter of its compile
# time) and its C interface (empty unless MUPARSER_DLL).  Without
# MUPARSER_STATIC its headers declare the classes imported from a DLL.
af_source_library(af_muparser muparser INCLUDE include
    SOURCES src/muParser.cpp src/muParserBase.cpp src/muParserBytecode.cpp src/muParserCallback.cpp
            src/muParserError.cpp src/muParserInt.cpp src/muParserTokenReader.cpp
    DEFINITIONS MUPARSER_STATIC)
if(AF_SANITIZE)
    # muParser folds a constant's && and || by casting it to int, which x86
    # defines for any value (cvttsd2si: INT_MIN past the range, NaN too)
    # and the C++ standard does not.
    target_compile_options(af_muparser PRIVATE -fno-sanitize=float-cast-overflow)
endif()
af_source_library(af_yaml_cpp yaml-cpp INCLUDE include SOURCES src/*.cpp)
