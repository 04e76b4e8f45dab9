# Every call the library makes to the host's stream table goes through the
# input: the read block (io/read_block.cpp) makes the reads, seeks, tells
# and availability questions, the byte source (io/byte_source.cpp) the open,
# close and size questions. This reads every source of the library and fails
# on a call of a stream callback anywhere else: through the record's table
# (stream_ops.read(...)), through a pointer to a table (ops->read(...)), or
# any callback handed the host's file (...(p->file, ...)).
#
#   cmake -DLIB_DIR=<repo>/lib -P check_host_calls.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT LIB_DIR)
  message(FATAL_ERROR "LIB_DIR not given")
endif()

set(callbacks "(open|close|read|seek|tell|size|check_available)")
set(patterns
    "stream_ops[ \t]*(\\.|->)[ \t]*${callbacks}[ \t]*\\("
    "ops[ \t]*->[ \t]*${callbacks}[ \t]*\\("
    "\\([ \t]*([A-Za-z_]+[ \t]*(->|\\.)[ \t]*)?file[ \t]*[,)]")
set(allowed "io/read_block.cpp" "io/byte_source.cpp")

file(GLOB_RECURSE sources "${LIB_DIR}/*.cpp" "${LIB_DIR}/*.h")
set(checked 0)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name "${LIB_DIR}" "${source}")
  if(name IN_LIST allowed OR name MATCHES "^include/")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "//.*$" "" code "${line}")
    foreach(pattern IN LISTS patterns)
      if(code MATCHES "${pattern}")
        message(FATAL_ERROR "lib/${name}:${number} calls the host's stream outside the input:\n"
                            "  ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(checked LESS 50)
  message(FATAL_ERROR "only ${checked} sources found under ${LIB_DIR}")
endif()
message(STATUS "${checked} sources make no host stream call of their own")
