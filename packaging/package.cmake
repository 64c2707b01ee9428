# What `make install` and the Debian package (`make package`) carry besides the
# two programs: both man pages, and in share/doc/kelvor-orvane the README, the
# copyright file (the licence, machine-readable) and the changelog.
#
# The man pages, README and changelog are compressed as Debian packages have
# them, with gzip -9n: no file name and no time stamp inside, so the same
# sources give the same bytes. They are made when cmake configures (so cpack
# and a bare `cmake --install` find them too) and again whenever a source
# changes, and rewritten only when their bytes change.

set(PACKAGE_NAME kelvor-orvane)
# The one address for the project; the README names it too.
set(PACKAGE_CONTACT "kelvor and orvane maintainers <maintainers@kelvor-orvane.example>")
set(PACKAGE_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${PACKAGE_DOC_DIR})

# output = source compressed; cmake configures again when source changes.
function(package_gzip source output)
    execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output}.new RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip -9nc ${source} failed: ${status}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${output}.new ${output})
    file(REMOVE ${output}.new)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# The copyright file: its holders and its licence terms both from LICENSE,
# the terms as a paragraph's continuation lines (an empty line as " .").
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "LICENSE has no \"Copyright (c) YEAR HOLDERS\" line")
endif()
set(COPYRIGHT_HOLDERS ${CMAKE_MATCH_1})
string(FIND "${license}" "Permission is hereby granted" terms_start)
if(terms_start LESS 0)
    message(FATAL_ERROR "LICENSE has no licence terms (\"Permission is hereby granted ...\")")
endif()
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " LICENSE_TERMS " ${terms}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PACKAGE_DOC_DIR}/copyright @ONLY)

# The changelog's newest entry is the package's version: a new version needs
# its entry first.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog.in newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^${PACKAGE_NAME} \\(([^)]+)\\)")
    message(FATAL_ERROR "packaging/changelog.in does not start with a \"${PACKAGE_NAME} (VERSION)\" entry")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/changelog.in's newest entry is version ${CMAKE_MATCH_1}, "
                        "the project is version ${PROJECT_VERSION}: add an entry for it")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PACKAGE_DOC_DIR}/changelog @ONLY)

package_gzip(${PACKAGE_DOC_DIR}/changelog ${PACKAGE_DOC_DIR}/changelog.gz)
package_gzip(${CMAKE_SOURCE_DIR}/README.md ${PACKAGE_DOC_DIR}/README.md.gz)
foreach(page kelvor.1 orvane.1 orvane-runs.1)
    package_gzip(${CMAKE_SOURCE_DIR}/man/${page} ${PACKAGE_DOC_DIR}/${page}.gz)
    install(FILES ${PACKAGE_DOC_DIR}/${page}.gz DESTINATION share/man/man1)
endforeach()
install(FILES ${PACKAGE_DOC_DIR}/copyright ${PACKAGE_DOC_DIR}/changelog.gz ${PACKAGE_DOC_DIR}/README.md.gz
        DESTINATION share/doc/${PACKAGE_NAME})

# `make package`: a Debian package of the above at /usr, the programs
# stripped, their library dependencies found by dpkg-shlibdeps.
# tools/check-package.sh tries it out, lintian included.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "byte monitor and random-walk experiment for a serial random source")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kelvor shows the bytes of a hardware random source on a serial
port, one per key press and then as a live histogram; orvane runs a paced
random-walk experiment on its bits and reports the deviation and its Z
score. Both run on a stand-in PC (8250 UART model, 640 x 480 16-colour
graphics in a window or headless) fed by a real serial device, a
recorded file or a simulated source.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# cpack installs what the package carries without building the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
