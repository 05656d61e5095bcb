# The Debian packages' files, laid out as Debian's own are, in components
# that only they install (the zip and tar.gz take everything else):
#   deb_runtime  libappareil-fictif1: the three libraries with their
#                SONAME links, and the device library's own link
#                libappareil_fictif.so, the trace library's default target
#   deb_dev      libappareil-fictif-dev: the header, the CMake package, the
#                pkg-config file, the documents
#   deb_tools    appareil-fictif-tools: device-host
# Included by the top's CMakeLists.txt before CPack, whose settings for these
# packages are at the end.
if(WIN32 OR AF_SANITIZE)
    return()
endif()
set(AF_DEB_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
set(AF_DEB_PACKAGES deb_runtime libappareil-fictif1 deb_dev libappareil-fictif-dev deb_tools appareil-fictif-tools)
set(only_deb EXCLUDE_FROM_ALL)

install(TARGETS appareil_fictif LIBRARY DESTINATION ${AF_DEB_LIBDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT deb_runtime ${only_deb})
install(TARGETS appareil_fictif_trace appareil_fictif_scenario LIBRARY DESTINATION ${AF_DEB_LIBDIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT deb_runtime NAMELINK_SKIP ${only_deb})
install(TARGETS device-host RUNTIME DESTINATION bin COMPONENT deb_tools ${only_deb})
install(FILES ${CMAKE_BINARY_DIR}/include/appareil_fictif.h DESTINATION include COMPONENT deb_dev ${only_deb})
af_developer_files(debian LIBDIR ${AF_DEB_LIBDIR} BINDIR bin PREFIX /usr INSTALL COMPONENT deb_dev ${only_deb})

# The documents, with the package's README and the examples, in the
# developer package's folder of documents.
set(doc share/doc/libappareil-fictif-dev)
install(FILES ${CMAKE_SOURCE_DIR}/docs/package/README.md ${CMAKE_CURRENT_LIST_DIR}/debian/README.Debian
        DESTINATION ${doc} COMPONENT deb_dev ${only_deb})
install(FILES ${CMAKE_SOURCE_DIR}/docs/hosts.md ${CMAKE_SOURCE_DIR}/docs/trace.md ${CMAKE_SOURCE_DIR}/docs/scenario.md
              ${CMAKE_SOURCE_DIR}/docs/panel.md ${CMAKE_SOURCE_DIR}/docs/panel.png
              ${CMAKE_SOURCE_DIR}/docs/lab.md
              ${CMAKE_SOURCE_DIR}/docs/record.schema.json ${CMAKE_SOURCE_DIR}/trace/appareil_fictif_trace.ini
              ${CMAKE_SOURCE_DIR}/scenario/examples/appareil_fictif_scenario.yaml
        DESTINATION ${doc}/doc COMPONENT deb_dev ${only_deb})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/lab DESTINATION ${doc}/doc COMPONENT deb_dev ${only_deb})

# Each package's copyright (the licence and the notices of the libraries
# linked in) and changelog, compressed as Debian's are, without a time in
# the file.
set(copyright ${CMAKE_BINARY_DIR}/packaging/debian/copyright)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
af_notices(${copyright}.notices DEBIAN)
file(READ ${copyright}.notices notices)
file(WRITE ${copyright} "Appareil fictif ${PROJECT_VERSION}\n\n${licence}\n\n${notices}")
set(changelog ${CMAKE_BINARY_DIR}/packaging/debian/changelog.Debian.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog OUTPUT_FILE ${changelog}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip cannot compress the Debian changelog")
endif()
set(packages ${AF_DEB_PACKAGES})
while(packages)
    list(POP_FRONT packages component package)
    install(FILES ${copyright} ${changelog} DESTINATION share/doc/${package} COMPONENT ${component} ${only_deb})
endwhile()

# The packages, made by the same cpack run as the tar.gz.
list(APPEND CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deb_runtime deb_dev deb_tools)  # the archive is no component install: it takes the rest
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Appareil fictif <appareil-fictif@example.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/appareil-fictif")
# What glibc each binary needs, as dpkg-shlibdeps reads their symbol versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DEB_RUNTIME_PACKAGE_NAME libappareil-fictif1)
set(CPACK_DEBIAN_DEB_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig by the trigger, as Debian's libraries do, rather than by the
# scripts CPack would write: a postinst and postrm of ours stand in for them.
set(CPACK_DEBIAN_DEB_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
# Each package's synopsis is the first line of its description, not the
# project's summary (debian_generator.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian_generator.cmake)
set(CPACK_COMPONENT_DEB_RUNTIME_DESCRIPTION "simulated measuring and switching device library
Appareil fictif is a simulated device delivered as a library: three analog
inputs, one analog output, two binary inputs and four relays, with no
hardware behind them. Host programs load it and call its 66 functions by
name.

This package holds the device library, the trace library, which records
what a host asks of the device and forwards each call to it, and the
scenario library, whose inputs follow a scenario file.")
set(CPACK_DEBIAN_DEB_DEV_PACKAGE_NAME libappareil-fictif-dev)
set(CPACK_DEBIAN_DEB_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEB_DEV_DEPENDS deb_runtime)
set(CPACK_COMPONENT_DEB_DEV_DESCRIPTION "simulated measuring and switching device library (development files)
Appareil fictif is a simulated device delivered as a library. This package
holds what a C or C++ host is built with: the header, the CMake package
(find_package(AppareilFictif)) and the pkg-config file, and the documents:
how to call the device from each language, the trace library's record and
the scenario library's files.")
set(CPACK_DEBIAN_DEB_TOOLS_PACKAGE_NAME appareil-fictif-tools)
set(CPACK_DEBIAN_DEB_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEB_TOOLS_PACKAGE_RECOMMENDS libappareil-fictif1)
set(CPACK_COMPONENT_DEB_TOOLS_DESCRIPTION "shows, calls and checks simulated device libraries
device-host loads any library of the Appareil fictif interface (the device
library, the trace and scenario libraries, another maker's) and shows,
calls or checks it; it replays, sums up and exports the trace library's
records, watches a host live, and checks and previews scenarios.")
