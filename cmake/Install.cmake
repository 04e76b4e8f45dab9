# Installation and packaging: `cmake --install` puts the plug-in, its public
# header, flvdemux (which finds the plug-in and the bundled sample relative to
# itself), a pkg-config file and a CMake package configuration under the
# prefix; `cpack -G DEB` (from the build directory) makes a Debian package of
# the same.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(FLV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/flv_parser)

# The plug-in finds Debian's liblog (not on the loader's default path) by its
# directory, as in the build tree.
if(NOT ANDROID)
  get_filename_component(FLV_LOG_DIR ${FLV_LOG_LIBRARY} DIRECTORY)
  set_target_properties(flv_parser_plugin PROPERTIES INSTALL_RPATH ${FLV_LOG_DIR})
endif()
set_target_properties(flv_parser_plugin PROPERTIES EXPORT_NAME flv_parser)
target_include_directories(flv_parser_plugin
  INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib/include>
            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS flv_parser_plugin EXPORT flv_parserTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/lib/include/flv_parser.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT flv_parserTargets NAMESPACE flv_parser:: DESTINATION ${FLV_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/install/flv_parserConfig.cmake.in
  ${CMAKE_BINARY_DIR}/flv_parserConfig.cmake INSTALL_DESTINATION ${FLV_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/flv_parserConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/flv_parserConfig.cmake
              ${CMAKE_BINARY_DIR}/flv_parserConfigVersion.cmake
        DESTINATION ${FLV_PACKAGE_DIR} COMPONENT development)
# pkg-config names the prefix the installation goes to, known only at
# install time (cmake --install --prefix, cpack's /usr): the file is made
# then from one configured now with the prefix left open.
set(FLV_PC_PREFIX "@FLV_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/install/flv_parser.pc.in
               ${CMAKE_BINARY_DIR}/flv_parser.pc.in @ONLY)
install(CODE "set(FLV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(${CMAKE_BINARY_DIR}/flv_parser.pc.in ${CMAKE_BINARY_DIR}/flv_parser.pc @ONLY)"
        COMPONENT development)
install(FILES ${CMAKE_BINARY_DIR}/flv_parser.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
# The licence, under the Debian package's name: its copyright file, as
# Debian's policy asks, and the licence text itself.
set(FLV_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/flv-parser)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/install/copyright ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${FLV_DOC_DIR} COMPONENT runtime)

if(TARGET flvdemux)
  install(TARGETS flvdemux RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/corpus/sample.flv
          DESTINATION ${CMAKE_INSTALL_DATADIR}/flv_parser COMPONENT runtime)
  # The manual page, compressed as Debian installs them where gzip is there.
  set(FLVDEMUX_MAN ${PROJECT_SOURCE_DIR}/tools/flvdemux/flvdemux.1)
  find_program(FLV_GZIP gzip)
  if(FLV_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/flvdemux.1.gz
                       COMMAND ${FLV_GZIP} -9 -n -c ${FLVDEMUX_MAN} > ${CMAKE_BINARY_DIR}/flvdemux.1.gz
                       DEPENDS ${FLVDEMUX_MAN} VERBATIM)
    add_custom_target(flvdemux_man ALL DEPENDS ${CMAKE_BINARY_DIR}/flvdemux.1.gz)
    add_dependencies(flvdemux flvdemux_man)  # built with the tool, so it installs
    set(FLVDEMUX_MAN ${CMAKE_BINARY_DIR}/flvdemux.1.gz)
  endif()
  install(FILES ${FLVDEMUX_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  # Where the installed tool finds the plug-in and the sample: relative to
  # its own directory, so that an installation can be moved.
  file(RELATIVE_PATH FLVDEMUX_INSTALLED_LIBDIR ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH FLVDEMUX_INSTALLED_DATADIR ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_FULL_DATADIR})
  target_compile_definitions(flvdemux PRIVATE
    FLVDEMUX_INSTALLED_PLUGIN_RELPATH="${FLVDEMUX_INSTALLED_LIBDIR}/lib_flv_parser_arm11_elinux.so"
    FLVDEMUX_INSTALLED_SAMPLE_RELPATH="${FLVDEMUX_INSTALLED_DATADIR}/flv_parser/sample.flv")
endif()

# The Debian package: everything above, in one package.
set(CPACK_PACKAGE_NAME flv-parser)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "flv_parser")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "FLV demultiplexer plug-in lib_flv_parser_arm11_elinux and its command-line host flvdemux")
set(CPACK_PACKAGE_CONTACT "media-infrastructure team <media-infra@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES ON)
# Dependencies from the binaries' own needs (libc, libstdc++ and libogg for
# flvdemux, liblog for the plug-in): dpkg-shlibdeps names android-liblog
# once, with its version, so it is not named again by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${FLV_LOG_DIR})
include(CPack)
