# `cmake --install` puts both programs, their manual pages (compressed, as
# man reads them) and the documentation under the prefix; `cpack -G DEB` in
# the build folder packs the same into a Debian package.
include(GNUInstallDirs)

# gzip -n leaves name and time out of the archive, so the same page always
# packs to the same bytes.
find_program(QUORLAN_GZIP gzip REQUIRED)
set(quorlan_compressed)
foreach(source quorlan.1 quorlan-preview.1 packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(target ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(
    OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
    COMMAND sh -c "'${QUORLAN_GZIP}' -9 -n -c '${CMAKE_CURRENT_SOURCE_DIR}/${source}' > '${target}'"
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND quorlan_compressed ${target})
endforeach()
add_custom_target(quorlan_compressed_docs ALL DEPENDS ${quorlan_compressed})

install(TARGETS quorlan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/tools/quorlan-preview
        DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compressed/quorlan.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/compressed/quorlan-preview.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md
              ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/compressed/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepares PCB Gerber and Excellon files for rendering")
# CPack puts the summary in front; Debian wants these lines within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quorlan reads the RS-274X Gerber layers and the Excellon drill file of a
board and writes new Gerber files that any viewer shows as the finished
board: the outline as filled regions, the holes as flashes, each solder mask
as a negative image, and copies of any layer with the holes cut out.
quorlan-preview draws them with gerbv as the finished board, either side.")
set(CPACK_PACKAGE_CONTACT "Quorlan developers <quorlan@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gerbv)
# quorlan-preview is a python3 script; the program itself needs the C and
# C++ runtimes, which dpkg-shlibdeps adds with their versions when it is
# there.
find_program(QUORLAN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUORLAN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, libc6, libstdc++6")
endif()
include(CPack)
