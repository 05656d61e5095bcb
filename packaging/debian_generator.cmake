# Read by cpack for each of its generators.  CPack puts the project's
# summary before a Debian package's description; each of ours begins with
# its own synopsis.
if(CPACK_GENERATOR STREQUAL "DEB")
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
