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

# The export list, from the operation table.
function(af_export_list output format)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DTABLE=${AF_TABLE} -DOUTPUT=${output} -DFORMAT=${format}
                -DLIBRARY=appareil_fictif.dll -DDECORATE=${AF_WIN32}
                -P ${CMAKE_SOURCE_DIR}/cmake/export_definitions.cmake
        DEPENDS ${AF_TABLE} ${CMAKE_SOURCE_DIR}/cmake/export_definitions.cmake
        COMMENT "Export list from the operation table")
endfunction()

if(WIN32)
    set_target_properties(appareil_fictif PROPERTIES PREFIX "")
    target_sources(appareil_fictif PRIVATE exports/entry.cpp)
    set_source_files_properties(exports/entry.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set(AF_DEF ${CMAKE_BINARY_DIR}/appareil_fictif.def)
    af_export_list(${AF_DEF} def)
    af_version_resource(appareil_fictif "Appareil fictif" VFT_DLL appareil_fictif.dll)
    target_sources(appareil_fictif PRIVATE ${AF_DEF})
    target_link_options(appareil_fictif PRIVATE -Wl,--kill-at)
    if(AF_WIN32)
        # The linker's import library loses the decorations with --kill-at;
        # one made from the export definitions keeps the decorated names a
        # stdcall caller refers to (stdea@4) and imports the exported ones.
        find_program(AF_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool REQUIRED)
        add_custom_command(TARGET appareil_fictif POST_BUILD
            COMMAND ${AF_DLLTOOL} --kill-at -d ${AF_DEF} -D appareil_fictif.dll
                    -l $<TARGET_LINKER_FILE:appareil_fictif>
            COMMENT "Import library from the export definitions")
    endif()
else()
    set(AF_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/appareil_fictif.map)
    af_export_list(${AF_VERSION_SCRIPT} version-script)
    add_custom_target(appareil_fictif_exports DEPENDS ${AF_VERSION_SCRIPT})
    add_dependencies(appareil_fictif appareil_fictif_exports)
    target_link_options(appareil_fictif PRIVATE -Wl,--version-script=${AF_VERSION_SCRIPT})
    set_property(TARGET appareil_fictif APPEND PROPERTY LINK_DEPENDS ${AF_VERSION_SCRIPT})
endif()

if(AF_WIN32)
    # Reals are computed in SSE2, whatever precision and exception masks the
    # host left in the x87 control word, and every function realigns its own
    # stack: a 32-bit Windows caller promises only 4 bytes.
    target_compile_options(appareil_fictif PRIVATE
        -msse2 -mfpmath=sse -mincoming-stack-boundary=2)
endif()

if(NOT WIN32 AND NOT AF_SANITIZE)  # the sanitizers' runtime comes with the program
    target_link_options(appareil_fictif PRIVATE -Wl,--no-undefined)
endif()

if(AF_SANITIZE)
    # Coverage for the fuzzer that loads the library.
    target_compile_options(appareil_fictif PRIVATE -fsanitize=fuzzer-no-link)
endif()

# What a release package holds.
if(WIN32)
    install(TARGETS appareil_fictif RUNTIME DESTINATION . LIBRARY DESTINATION .
            ARCHIVE DESTINATION lib)
    install(FILES ${AF_DEF} DESTINATION lib)
else()
    install(TARGETS appareil_fictif LIBRARY DESTINATION lib)
endif()
install(FILES include/appareil_fictif.h include/appareil_fictif_operations.def DESTINATION include)
