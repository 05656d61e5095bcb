# The device library: one shared library with the two exported families.
add_library(appareil_fictif SHARED
    device/state.cpp
    device/inputs.cpp
    device/outputs.cpp
    adapters/real_forms.cpp
    adapters/text_forms.cpp
    adapters/parse.cpp
    adapters/value_text.cpp
    exports/families.cpp)
target_include_directories(appareil_fictif
    PUBLIC ${CMAKE_SOURCE_DIR}/include
    PRIVATE ${CMAKE_SOURCE_DIR}/device ${CMAKE_SOURCE_DIR}/adapters)
target_compile_definitions(appareil_fictif PRIVATE AF_BUILDING_LIBRARY)
set_target_properties(appareil_fictif PROPERTIES
    PREFIX "${CMAKE_SHARED_LIBRARY_PREFIX}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    UNITY_BUILD ON)

if(WIN32)
    set_target_properties(appareil_fictif PROPERTIES PREFIX "")
    target_sources(appareil_fictif PRIVATE exports/entry.cpp)
    set_source_files_properties(exports/entry.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set(AF_DEF ${CMAKE_BINARY_DIR}/appareil_fictif.def)
    add_custom_command(OUTPUT ${AF_DEF}
        COMMAND ${CMAKE_COMMAND} -DTABLE=${AF_TABLE} -DOUTPUT=${AF_DEF}
                -DLIBRARY=appareil_fictif.dll -DDECORATE=${AF_WIN32}
                -P ${CMAKE_SOURCE_DIR}/cmake/export_definitions.cmake
        DEPENDS ${AF_TABLE} ${CMAKE_SOURCE_DIR}/cmake/export_definitions.cmake
        COMMENT "Export definitions from the operation table")
    target_sources(appareil_fictif PRIVATE ${AF_DEF})
    target_link_options(appareil_fictif PRIVATE -Wl,--kill-at)
endif()

if(AF_WIN32)
    # Reals are computed in SSE2, whatever precision and exception masks the
    # host left in the x87 control word, and every function realigns its own
    # stack: a 32-bit Windows caller promises only 4 bytes.
    target_compile_options(appareil_fictif PRIVATE
        -msse2 -mfpmath=sse -mincoming-stack-boundary=2)
endif()

if(NOT WIN32)
    target_link_options(appareil_fictif PRIVATE -Wl,--no-undefined)
endif()
