# `cmake --install` into a fresh prefix, then what a user and a host project
# do with it: the installed flvdemux reads the installed sample through the
# installed plug-in (found relative to itself); a CMake project finds the
# package and builds the host example, which reads the sample through the
# plug-in the package names; the pkg-config file names the header directory
# and the plug-in.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DSANITIZE=ON]
#         [-DCFI_FLAGS="clang's cross-DSO CFI flags"] -P install_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
  # Standard input from /dev/null: flvdemux without FILE reads a piped one.
  execute_process(COMMAND ${ARGN} INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE plugin ${prefix}/*/lib_flv_parser_arm11_elinux.so)
list(LENGTH plugin count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "installed plug-ins: ${plugin}")
endif()

# flvdemux without FILE: the installed sample, through the installed plug-in.
run(${prefix}/bin/flvdemux info --format json)
string(JSON plugin_used GET "${out}" plugin path)
string(JSON file_read GET "${out}" file)
file(REAL_PATH ${plugin} plugin_real)
if(NOT plugin_used STREQUAL plugin_real)
  message(FATAL_ERROR "flvdemux used ${plugin_used}, not the installed ${plugin_real}")
endif()
# (shown relative to the working directory when it lies below it)
if(NOT file_read MATCHES "prefix/share/flv_parser/sample.flv$")
  message(FATAL_ERROR "flvdemux read ${file_read}, not the installed sample")
endif()
string(JSON track_count LENGTH "${out}" tracks)
if(NOT track_count EQUAL 2)
  message(FATAL_ERROR "the sample has 2 tracks, flvdemux says ${track_count}")
endif()

# Its help and --version name the installed sample, not the repository's.
run(${prefix}/bin/flvdemux info --help)
string(REPLACE "\n" " " help "${out}")
if(NOT help MATCHES "bundled sample [^ ]*prefix/share/flv_parser/sample.flv")
  message(FATAL_ERROR "the installed flvdemux's help names another sample:\n${out}")
endif()
run(${prefix}/bin/flvdemux --version)
if(NOT out MATCHES "^flvdemux [0-9.]+\n.*sample  [^\n]*prefix/share/flv_parser/sample.flv")
  message(FATAL_ERROR "flvdemux --version:\n${out}")
endif()

# The manual page and the licence.
file(GLOB man ${prefix}/share/man/man1/flvdemux.1*)
if(NOT man)
  message(FATAL_ERROR "no manual page for flvdemux under ${prefix}/share/man/man1")
endif()
foreach(doc copyright LICENSE)
  if(NOT EXISTS ${prefix}/share/doc/flv-parser/${doc})
    message(FATAL_ERROR "${prefix}/share/doc/flv-parser/${doc} is not installed")
  endif()
endforeach()
find_program(MAN man)
if(MAN)
  run(${MAN} -l ${man})
  if(NOT out MATCHES "EXIT STATUS")
    message(FATAL_ERROR "man -l ${man} shows no exit status section:\n${out}")
  endif()
endif()

# The installed tool as a gate and an extractor: check's exit status on a
# GStreamer file (notes only: 0) and a header-only one (a problem: 3); an
# extract of Sorenson H.263 is an FLV file ffprobe reads back.
foreach(case "realworld/gst_flvmux.flv;0" "check/header_only.flv;3")
  list(GET case 0 file)
  list(GET case 1 want)
  execute_process(COMMAND ${prefix}/bin/flvdemux check ${SOURCE_DIR}/corpus/${file}
                  INPUT_FILE /dev/null RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL want)
    message(FATAL_ERROR "installed flvdemux check ${file}: exit status ${status}, not ${want}")
  endif()
endforeach()
run(${prefix}/bin/flvdemux extract -o ${WORK_DIR}/h263 ${SOURCE_DIR}/corpus/fixtures/flv1_cif.flv)
find_program(FFPROBE ffprobe)
if(FFPROBE)
  run(${FFPROBE} -v error -show_entries stream=codec_name -of csv=p=0
      ${WORK_DIR}/h263.sorenson-h263.flv)
  if(NOT out MATCHES "^flv1")
    message(FATAL_ERROR "ffprobe reads the installed tool's H.263 extract as: ${out}")
  endif()
endif()

# The installed tool's JSON against ffprobe's and flvmeta's listings of the
# sample (corpus/refs): codec names and frame counts per stream, the FLV
# header, the first packet's tag position, and the tag listing's length.
file(STRINGS ${SOURCE_DIR}/corpus/refs/sample.streams.csv streams)
file(STRINGS ${SOURCE_DIR}/corpus/refs/sample.packets.csv probe_packets)
file(STRINGS ${SOURCE_DIR}/corpus/refs/sample.tags.csv flvmeta_tags)
run(${prefix}/bin/flvdemux info --json ${prefix}/share/flv_parser/sample.flv)
set(info "${out}")
string(JSON header_version GET "${info}" header version)
if(NOT header_version EQUAL 1)
  message(FATAL_ERROR "the installed flvdemux reads FLV header version ${header_version}")
endif()
math(EXPR last_track "${track_count} - 1")
foreach(n RANGE ${last_track})
  string(JSON type GET "${info}" tracks ${n} codec_type)
  string(JSON name GET "${info}" tracks ${n} codec_name)
  string(JSON frames GET "${info}" tracks ${n} nb_frames)
  set(want_name "")
  foreach(row ${streams})
    if(row MATCHES "^[0-9]+,${type},([^,]*),")
      set(want_name "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(want_frames 0)
  foreach(row ${probe_packets})
    if(row MATCHES "^[0-9]+,${type},")
      math(EXPR want_frames "${want_frames} + 1")
    endif()
  endforeach()
  if(NOT name STREQUAL want_name OR NOT frames EQUAL want_frames)
    message(FATAL_ERROR "installed flvdemux: ${type} is ${name} with ${frames} frames; ffprobe "
                        "says ${want_name} with ${want_frames}")
  endif()
endforeach()
run(${prefix}/bin/flvdemux packets --json --max 1 ${prefix}/share/flv_parser/sample.flv)
string(JSON first_pos GET "${out}" packets 0 pos)
list(GET probe_packets 1 first_probe_packet)
string(REPLACE "," ";" first_probe_packet "${first_probe_packet}")
list(GET first_probe_packet 5 want_pos)
if(NOT first_pos EQUAL want_pos)
  message(FATAL_ERROR "installed flvdemux: the first packet's tag is at ${first_pos}, ffprobe "
                      "says ${want_pos}")
endif()
run(${prefix}/bin/flvdemux tags --json ${prefix}/share/flv_parser/sample.flv)
string(JSON tag_count GET "${out}" count)
list(LENGTH flvmeta_tags flvmeta_rows)
math(EXPR flvmeta_count "${flvmeta_rows} - 1")
if(NOT tag_count EQUAL flvmeta_count)
  message(FATAL_ERROR "installed flvdemux lists ${tag_count} tags, flvmeta ${flvmeta_count}")
endif()

# find_package(flv_parser) from a project of its own.
# A sanitized plug-in needs a sanitized host to load it.
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -DCMAKE_C_FLAGS=-fsanitize=address,undefined
                     -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined)
elseif(CFI_FLAGS)
  # A CFI plug-in takes __cfi_slowpath from its host (clang's CFI runtime).
  set(sanitize_flags -DCMAKE_C_COMPILER=clang "-DCMAKE_C_FLAGS=${CFI_FLAGS}"
                     "-DCMAKE_EXE_LINKER_FLAGS=${CFI_FLAGS} -fuse-ld=lld")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install_consumer -B ${WORK_DIR}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DHOST_EXAMPLE_SOURCE=${SOURCE_DIR}/tools/host_example/host_example.c
    ${sanitize_flags})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
file(READ ${WORK_DIR}/consumer/plugin_path.txt package_plugin)
run(${WORK_DIR}/consumer/host_example ${package_plugin} ${prefix}/share/flv_parser/sample.flv)
if(NOT out MATCHES "track 1")
  message(FATAL_ERROR "the host example printed no video samples:\n${out}")
endif()

# pkg-config: the header directory and the plug-in.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pc ${prefix}/*/flv_parser.pc)
  get_filename_component(pc_dir "${pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  run(${PKG_CONFIG} --cflags flv_parser)
  string(STRIP "${out}" cflags)
  string(REGEX REPLACE "^-I" "" include_dir "${cflags}")
  if(NOT EXISTS ${include_dir}/flv_parser.h)
    message(FATAL_ERROR "pkg-config --cflags gives ${cflags}: no flv_parser.h there")
  endif()
  if(cflags MATCHES "\\.\\.")
    message(FATAL_ERROR "pkg-config --cflags gives a path through '..': ${cflags}")
  endif()
  run(${PKG_CONFIG} --variable=prefix flv_parser)
  string(STRIP "${out}" pc_prefix)
  if(NOT pc_prefix STREQUAL prefix)
    message(FATAL_ERROR "pkg-config's prefix is ${pc_prefix}, not ${prefix}")
  endif()
  run(${PKG_CONFIG} --variable=plugin flv_parser)
  string(STRIP "${out}" pc_plugin)
  file(REAL_PATH ${pc_plugin} pc_plugin_real)
  if(NOT pc_plugin_real STREQUAL plugin_real)
    message(FATAL_ERROR "pkg-config names ${pc_plugin}, not ${plugin_real}")
  endif()
endif()
message(STATUS "installed under ${prefix}: flvdemux, plug-in, header, CMake and pkg-config files")
