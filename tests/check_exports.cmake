# Compares the plug-in's dynamic symbol table with the export list and checks
# that it needs nothing but libc and liblog.
cmake_minimum_required(VERSION 3.25)
find_program(READELF NAMES readelf aarch64-linux-gnu-readelf llvm-readelf REQUIRED)

file(READ ${EXPECTED} map_text)
string(REGEX MATCH "global:(.*)local:" globals "${map_text}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected_list "${CMAKE_MATCH_1}")
list(SORT expected_list)

execute_process(COMMAND ${READELF} --wide --dyn-syms ${PLUGIN}
                OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PLUGIN}")
endif()
string(REPLACE "\n" ";" lines "${syms}")
set(exported "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|OBJECT) +(GLOBAL|WEAK) +[A-Z]+ +([0-9]+) +([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_4})
  endif()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

if(NOT exported STREQUAL expected_list)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected_list})
  set(missing ${expected_list})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "exported symbols differ\n  not expected: ${extra}\n  missing: ${missing}")
endif()

# The exported definitions live in api/entry_points.cpp alone, and only it and
# the query table (api/entry_table.cpp, which hands out their addresses) name
# them: every other call inside the library goes to an internal function, so
# nothing a host defines under an exported name can stand in for one.
# (Link-time-optimised objects are not ELF files and are skipped.)
if(OBJECTS)
  string(REPLACE "|" ";" objects "${OBJECTS}")
  foreach(object IN LISTS objects)
    get_filename_component(object_name ${object} NAME)
    file(READ ${object} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()  # LLVM bitcode of a link-time-optimised build
    endif()
    execute_process(COMMAND ${READELF} --wide --syms ${object}
                    OUTPUT_VARIABLE object_syms RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "readelf failed on ${object}")
    endif()
    string(REPLACE "\n" ";" object_lines "${object_syms}")
    foreach(line IN LISTS object_lines)
      # Num: Value Size Type Bind Vis Ndx Name
      if(NOT line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z]+ +(GLOBAL|WEAK) +[A-Z]+ +([A-Z0-9]+) +([^ @]+)")
        continue()
      endif()
      set(ndx ${CMAKE_MATCH_2})
      set(name ${CMAKE_MATCH_3})
      if(NOT name IN_LIST expected_list)
        continue()
      endif()
      if(ndx STREQUAL "UND")
        if(NOT object_name MATCHES "^entry_(points|table)\\.cpp\\.o(bj)?$")
          message(FATAL_ERROR "${object_name} calls the exported ${name}")
        endif()
      elseif(NOT object_name MATCHES "^entry_points\\.cpp\\.o(bj)?$")
        message(FATAL_ERROR "${object_name} defines the exported ${name}")
      endif()
    endforeach()
  endforeach()
endif()

if(NOT SANITIZED)
  execute_process(COMMAND ${READELF} --wide -d ${PLUGIN} OUTPUT_VARIABLE dyn)
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed_lines "${dyn}")
  foreach(line IN LISTS needed_lines)
    string(REGEX REPLACE ".*\\[([^]]+)\\].*" "\\1" lib "${line}")
    # glibc's dynamic loader is part of its C library: on AArch64 the stack
    # protector's guard value (__stack_chk_guard) lives there.
    if(NOT lib MATCHES "^(libc\\.so.*|liblog\\.so.*|ld-linux-[a-z0-9-]+\\.so\\.[0-9]+)$")
      message(FATAL_ERROR "unexpected dependency ${lib}")
    endif()
    message(STATUS "needs ${lib}")
  endforeach()
endif()
list(LENGTH exported export_count)
message(STATUS "${PLUGIN}: ${export_count} exports as listed")
