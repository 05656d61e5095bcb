# The libraries of the interface: the device library and the trace library,
# each a shared library exporting the two families of the operation table
# and nothing else.

set(AF_DEVICE_SOURCES
    ${CMAKE_SOURCE_DIR}/device/state.cpp
    ${CMAKE_SOURCE_DIR}/device/inputs.cpp
    ${CMAKE_SOURCE_DIR}/device/outputs.cpp
    ${CMAKE_SOURCE_DIR}/adapters/real_forms.cpp
    ${CMAKE_SOURCE_DIR}/adapters/text_forms.cpp
    ${CMAKE_SOURCE_DIR}/adapters/parse.cpp
    ${CMAKE_SOURCE_DIR}/adapters/value_text.cpp)

# Writes `output` from the operation table in one of the formats of
# cmake/from_table.cmake, with the extra -D settings SETTINGS and the
# template TEMPLATE (a file of cmake/) where the format has one.
# af_from_table(output format comment [TEMPLATE file] [SETTINGS -Dname=value...])
function(af_from_table output format comment)
    cmake_parse_arguments(F "" "TEMPLATE" "SETTINGS" ${ARGN})
    set(script ${CMAKE_SOURCE_DIR}/cmake/from_table.cmake)
    set(template "")
    if(F_TEMPLATE)
        set(template ${CMAKE_SOURCE_DIR}/cmake/${F_TEMPLATE})
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DTABLE=${AF_TABLE} -DOUTPUT=${output} -DFORMAT=${format} ${F_SETTINGS}
                -P ${script}
        DEPENDS ${AF_TABLE} ${script} ${template}
        COMMENT "${comment} from the operation table")
endfunction()

# The export list.
function(af_export_list output format file_name)
    af_from_table(${output} ${format} "Export list of ${file_name}"
                  SETTINGS -DLIBRARY=${file_name} -DDECORATE=${AF_WIN32})
endfunction()

# af_interface_library(target description sources...)
function(af_interface_library target description)
    add_library(${target} SHARED ${ARGN})
    target_include_directories(${target}
        PUBLIC ${CMAKE_SOURCE_DIR}/include
        PRIVATE ${CMAKE_SOURCE_DIR}/device ${CMAKE_SOURCE_DIR}/adapters)
    target_compile_definitions(${target} PRIVATE AF_BUILDING_LIBRARY)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(WIN32)
        set_target_properties(${target} PROPERTIES PREFIX "")
        set(def ${CMAKE_BINARY_DIR}/${target}.def)
        af_export_list(${def} def ${target}.dll)
        af_version_resource(${target} "${description}" VFT_DLL ${target}.dll)
        target_sources(${target} PRIVATE ${def})
        target_link_options(${target} PRIVATE -Wl,--kill-at)
        set_property(TARGET ${target} PROPERTY AF_DEF ${def})
    else()
        set(map ${CMAKE_BINARY_DIR}/${target}.map)
        af_export_list(${map} version-script lib${target}.so)
        add_custom_target(${target}_exports DEPENDS ${map})
        add_dependencies(${target} ${target}_exports)
        target_link_options(${target} PRIVATE -Wl,--version-script=${map})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    endif()
    if(AF_WIN32)
        # Reals are computed in SSE2, whatever precision and exception masks
        # the host left in the x87 control word, and every function realigns
        # its own stack: a 32-bit Windows caller promises only 4 bytes.
        target_compile_options(${target} PRIVATE -mincoming-stack-boundary=2)
    endif()
    if(NOT WIN32 AND NOT AF_SANITIZE)  # the sanitizers' runtime comes with the program
        # As self-contained as the DLLs: the compiler's runtime linked in
        # (the version script keeps it hidden), only libc and libm needed,
        # and a versioned name: lib<name>.so.1.0.0, with lib<name>.so.1 (its
        # SONAME) and lib<name>.so beside it.
        set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
        target_link_options(${target} PRIVATE -Wl,--no-undefined -static-libstdc++ -static-libgcc)
    endif()
    if(AF_SANITIZE)
        # Coverage for the fuzzer that loads the library.
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()

# The device library.
af_interface_library(appareil_fictif "Appareil fictif" ${AF_DEVICE_SOURCES}
                     ${CMAKE_SOURCE_DIR}/exports/families.cpp)
set_target_properties(appareil_fictif PROPERTIES UNITY_BUILD ON)
if(WIN32)
    target_sources(appareil_fictif PRIVATE exports/entry.cpp)
    set_source_files_properties(exports/entry.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    get_target_property(AF_DEF appareil_fictif AF_DEF)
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
    # An import library for Microsoft's linker (and lld-link), made the same
    # way: with the kill-at option its decorated names (_stdea@4) import the
    # undecorated exports.
    find_program(AF_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
    set(AF_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/appareil_fictif.lib)
    add_custom_command(TARGET appareil_fictif POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
        COMMAND ${AF_LLVM_DLLTOOL} -m $<IF:$<BOOL:${AF_WIN32}>,i386,i386:x86-64> -k -d ${AF_DEF}
                -D appareil_fictif.dll -l ${AF_MSVC_IMPORT_LIBRARY}
        COMMENT "Import library for Microsoft's linker")
endif()

# What a release package holds.
if(WIN32)
    install(TARGETS appareil_fictif RUNTIME DESTINATION . LIBRARY DESTINATION .
            ARCHIVE DESTINATION lib)
    install(FILES ${AF_DEF} ${AF_MSVC_IMPORT_LIBRARY} DESTINATION lib)
else()
    install(TARGETS appareil_fictif LIBRARY DESTINATION lib)
endif()
# The public header, written out from the table for hosts.
set(AF_PUBLIC_HEADER ${CMAKE_BINARY_DIR}/include/appareil_fictif.h)
af_from_table(${AF_PUBLIC_HEADER} header "The public header" TEMPLATE public_header.h.in)
add_custom_target(public_header ALL DEPENDS ${AF_PUBLIC_HEADER})
install(FILES ${AF_PUBLIC_HEADER} DESTINATION include)

# The bindings for host languages, written out from the table, with their
# examples.
# af_binding(format folder file template example)
function(af_binding format folder file template example)
    set(output ${CMAKE_BINARY_DIR}/bindings/${folder}/${file})
    af_from_table(${output} ${format} "The ${format} binding" TEMPLATE ${template})
    add_custom_target(binding_${format} ALL DEPENDS ${output})
    install(FILES ${output} ${CMAKE_SOURCE_DIR}/bindings/${folder}/${example} DESTINATION bindings/${folder})
endfunction()
af_binding(python python appareil_fictif.py appareil_fictif.py.in example.py)
af_binding(dotnet dotnet AppareilFictif.cs AppareilFictif.cs.in Example.cs)
af_binding(vba vba AppareilFictif.bas AppareilFictif.bas.in Example.bas)
af_binding(pascal pascal AppareilFictif.pas AppareilFictif.pas.in Example.pas)
