# The notices of the libraries whose code the shipped binaries hold, each
# with its licence as its sources or Debian's package of it gives it: what
# their licences ask of a binary distribution.

# Appends to `text` the notice of `library`, held by `where`, from `file`.
macro(af_notice library where file)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${file}, the licence of ${library}, is missing")
    endif()
    file(READ ${file} licence)
    string(APPEND text "\n\n==== ${library}\n\nIn ${where}.\n\n${licence}")
endmacro()

# Writes the notices of this target's binaries to `output`.  With DEBIAN,
# the Apache licence is named by its file on Debian's systems, as Debian's
# copyright files do, rather than given whole.
# af_notices(output [DEBIAN])
function(af_notices output)
    cmake_parse_arguments(N "DEBIAN" "" "" ${ARGN})
    set(sources ${CMAKE_SOURCE_DIR}/build)
    set(compiler gcc-12)
    if(WIN32)
        set(compiler gcc-mingw-w64)
    endif()
    set(text "Appareil fictif's binaries hold code of the libraries below, each under its own licence,\n")
    string(APPEND text "given here whole as the library's sources or Debian's package of it give it.\n")
    string(APPEND text "Appareil fictif itself is under the MIT licence (LICENSE).")
    af_notice(fast_float "every library (the parse of a number)" /usr/share/doc/libfast-float-dev/copyright)
    af_notice(simdjson "the scenario library and device-host (the reading of records)" ${sources}/simdjson-source/LICENSE)
    if(N_DEBIAN)
        # Its copyright and the licence's short form, which close the file.
        string(FIND "${text}" "   Copyright 2018" at REVERSE)
        string(FIND "${text}" "==== simdjson" heading REVERSE)
        string(SUBSTRING "${text}" ${at} -1 short)
        string(SUBSTRING "${text}" 0 ${heading} text)
        string(APPEND text "==== simdjson\n\nIn the scenario library and device-host (the reading of records).\n\n${short}\n"
               "   On Debian systems the whole text of the Apache License 2.0 is in\n"
               "   /usr/share/common-licenses/Apache-2.0.")
    endif()
    af_notice(muParser "the scenario library and device-host (a scenario's expressions)" ${sources}/muparser-source/LICENSE)
    af_notice(yaml-cpp "the scenario library and device-host (a scenario's file)" ${sources}/yaml-cpp-source/LICENSE)
    af_notice(CLI11 "device-host (its command line)" /usr/share/doc/libcli11-dev/copyright)
    af_notice(nlohmann-json "device-host (JSON documents)" /usr/share/doc/nlohmann-json3-dev/copyright)
    string(APPEND text "\n\n==== The GCC runtime (libstdc++, libgcc)\n\n"
           "In the trace library, the scenario library and device-host (and libgcc's arithmetic helpers in the\n"
           "device library), linked in.  GPL-3.0 with the GCC Runtime Library Exception 3.1, which lets code\n"
           "compiled by GCC with its runtime be distributed under terms of the distributor's choice.  Its\n"
           "sources: Debian's ${compiler} source package.")
    if(WIN32)
        af_notice("mingw-w64's runtime and winpthreads" "every binary (the C runtime's start-up and threads), linked in"
                  /usr/share/doc/mingw-w64-common/copyright)
    endif()
    file(WRITE ${output} "${text}\n")
endfunction()
