# What every library of the interface is built with (the device library,
# the trace library): a shared library exporting the two families of the
# operation table and nothing else, and the files written from the table.

# The operation table as the build reads it: through the C preprocessor, its
# one reader (cmake/table_rows.c), when the build is configured and again
# whenever the table changes.
set(AF_TABLE_ROWS ${CMAKE_BINARY_DIR}/table_rows.txt)
set(table_inputs ${CMAKE_SOURCE_DIR}/cmake/table_rows.c ${CMAKE_SOURCE_DIR}/interface/operations.inc ${CMAKE_SOURCE_DIR}/interface/families.h
    ${CMAKE_SOURCE_DIR}/interface/windows_1252.inc ${CMAKE_SOURCE_DIR}/interface/kinds.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table_inputs})
execute_process(COMMAND ${CMAKE_C_COMPILER} -E -P -I${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/cmake/table_rows.c
                OUTPUT_VARIABLE rows ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The operation table does not go through the preprocessor:\n${errors}")
endif()
file(WRITE ${AF_TABLE_ROWS}.new "${rows}")
file(COPY_FILE ${AF_TABLE_ROWS}.new ${AF_TABLE_ROWS} ONLY_IF_DIFFERENT)
file(REMOVE ${AF_TABLE_ROWS}.new)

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
        COMMAND ${CMAKE_COMMAND} -DROWS=${AF_TABLE_ROWS} -DOUTPUT=${output} -DFORMAT=${format} ${F_SETTINGS}
                -P ${script}
        DEPENDS ${AF_TABLE_ROWS} ${script} ${template}
        COMMENT "${comment} from the operation table")
endfunction()

# The export list.
function(af_export_list output format file_name)
    af_from_table(${output} ${format} "Export list of ${file_name}"
                  SETTINGS -DLIBRARY=${file_name} -DDECORATE=${AF_WIN32})
endfunction()

# The C++ runtime is linked in (af_static_runtime), or with NO_CXX_RUNTIME
# there is none (af_no_cxx_runtime).
# af_interface_library(target description [NO_CXX_RUNTIME] sources...)
function(af_interface_library target description)
    cmake_parse_arguments(L "NO_CXX_RUNTIME" "" "" ${ARGN})
    add_library(${target} SHARED ${L_UNPARSED_ARGUMENTS})
    target_link_libraries(${target} PRIVATE af_interface)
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
    if(L_NO_CXX_RUNTIME)
        af_no_cxx_runtime(${target})
        # Nor the C++ libraries CMake names for C++ objects linked by another
        # compiler (libstdc++, and the DLL of libgcc for mingw-w64), for the
        # targets of the caller's folder, which holds no other C++ library.
        set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "" PARENT_SCOPE)
    else()
        af_static_runtime(${target})  # the version script keeps it hidden
    endif()
    if(NOT WIN32 AND NOT AF_SANITIZE)  # the sanitizers' runtime comes with the program
        # As self-contained as the DLLs, needing only libc and libm, and
        # with a versioned name: lib<name>.so.1.0.0, with lib<name>.so.1 (its
        # SONAME) and lib<name>.so beside it.
        set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
        target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
endfunction()

