# The plug-in: the same objects as a shared library for hosts and as a
# static library for the unit tests.
file(GLOB FLV_LIB_SOURCES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/lib/api/*.cpp ${PROJECT_SOURCE_DIR}/lib/io/*.cpp
     ${PROJECT_SOURCE_DIR}/lib/container/*.cpp ${PROJECT_SOURCE_DIR}/lib/sample/*.cpp
     ${PROJECT_SOURCE_DIR}/lib/seek/*.cpp ${PROJECT_SOURCE_DIR}/lib/codec/*.cpp)

set(FLV_WARNINGS -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Werror)

add_library(flv_parser_objects OBJECT ${FLV_LIB_SOURCES})
target_include_directories(flv_parser_objects PUBLIC ${PROJECT_SOURCE_DIR}/lib/include
                                                     ${PROJECT_SOURCE_DIR}/lib)
target_compile_definitions(flv_parser_objects PRIVATE FLV_PARSER_BUILD)
# Test builds only: the stream position the parser keeps is checked against
# the host's tell wherever it is used (each check is one more tell), and a
# disagreement stops the process with a message that names the check. A
# build for tests or fuzzers that is not an optimised release gets it; a
# release build, a build without tests, and Android.bp never do.
option(FLV_CHECK_POSITIONS "Test builds: check the kept stream position against the host's tell"
       OFF)
set(FLV_RELEASE_BUILD_TYPES Release MinSizeRel)
if(FLV_CHECK_POSITIONS OR ((FLV_BUILD_TESTS OR FLV_BUILD_FUZZERS)
                           AND NOT CMAKE_BUILD_TYPE IN_LIST FLV_RELEASE_BUILD_TYPES))
  target_compile_definitions(flv_parser_objects PRIVATE FLV_CHECK_POSITIONS)
  set(FLV_POSITIONS_CHECKED ON)
else()
  set(FLV_POSITIONS_CHECKED OFF)
endif()
# The same builds get the switches by which a test turns one of the reader's
# shortcuts off, to compare its output with the general path's.
if(FLV_POSITIONS_CHECKED)
  target_compile_definitions(flv_parser_objects PRIVATE FLV_TEST_SWITCHES)
endif()
target_compile_options(flv_parser_objects PRIVATE ${FLV_WARNINGS} -fno-exceptions -fno-rtti
                       -fvisibility=hidden -fvisibility-inlines-hidden
                       -fno-threadsafe-statics)
target_compile_options(flv_parser_objects PRIVATE ${FLV_LIB_OPTIMIZE} ${FLV_LIB_SANITIZE_FLAGS})
set_target_properties(flv_parser_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

# liblog: the NDK's on Android, Debian's android-liblog-dev elsewhere.
if(ANDROID)
  set(FLV_LOG_LIBRARY log)
else()
  find_library(FLV_LOG_LIBRARY NAMES log
               PATH_SUFFIXES android
               PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
                     ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android
               REQUIRED)
  find_path(FLV_LOG_INCLUDE android/log.h PATH_SUFFIXES android REQUIRED)
  target_include_directories(flv_parser_objects SYSTEM PRIVATE ${FLV_LOG_INCLUDE})
endif()

add_library(flv_parser_static STATIC $<TARGET_OBJECTS:flv_parser_objects>)
target_include_directories(flv_parser_static PUBLIC ${PROJECT_SOURCE_DIR}/lib/include
                                                    ${PROJECT_SOURCE_DIR}/lib)
target_link_libraries(flv_parser_static PUBLIC ${FLV_LOG_LIBRARY})

add_library(flv_parser_plugin SHARED $<TARGET_OBJECTS:flv_parser_objects>)
set_target_properties(flv_parser_plugin PROPERTIES
  PREFIX "" OUTPUT_NAME lib_flv_parser_arm11_elinux
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/lib/api/exports.map)
# Export exactly the listed symbols; bind calls inside the library to its own
# definitions so that a host's same-named symbols cannot interpose them; keep
# the C++ runtime out of the dependencies.
# (FLV_LIB_OPTIMIZE at the link too: a link-time-optimised build compiles there.)
target_link_options(flv_parser_plugin PRIVATE ${FLV_LIB_OPTIMIZE}
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/lib/api/exports.map
  -Wl,-Bsymbolic -Wl,--as-needed -Wl,-z,now -Wl,-z,relro)
if(NOT FLV_PLUGIN_HOST_RUNTIME)
  target_link_options(flv_parser_plugin PRIVATE -Wl,--no-undefined)
endif()
if(ANDROID AND FLV_ANDROID_CFI)
  target_link_options(flv_parser_plugin PRIVATE ${FLV_ANDROID_CFI_FLAGS})
  target_link_libraries(flv_parser_plugin PRIVATE dl)  # __cfi_slowpath
endif()
# The plug-in constructs and destroys no static objects, so it needs none of
# the C library's start files (_init, _fini, __dso_handle; a use of one would
# fail the link above). Debian 12's carry no branch-protection marking (x86-64
# crti.o and crtn.o, whose _init has no ENDBR; AArch64 all of them), and one
# unmarked input makes the linker drop the CET or BTI property of the whole
# library: without them every instruction in it is the plug-in's own, built
# with the hardening flags.
if(FLV_HARDEN AND NOT FLV_SANITIZE AND NOT ANDROID)
  target_link_options(flv_parser_plugin PRIVATE -nostartfiles)
endif()
target_link_libraries(flv_parser_plugin PRIVATE ${FLV_LOG_LIBRARY})
