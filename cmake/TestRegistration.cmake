# Registers a GoogleTest program with ctest: natively each test case becomes
# one ctest test. Under an emulator (the AArch64 cross build) starting the
# program costs more than most test cases, so the program runs instead in
# FLV_EMULATED_TEST_SHARDS GoogleTest shards that ctest runs side by side;
# set it to 0 for one ctest test per case there too.
include(GoogleTest)

set(FLV_EMULATED_TEST_SHARDS 8 CACHE STRING
    "GoogleTest shards per test program under an emulator (0: one ctest test per case)")

# flv_add_gtests(TARGET [ENVIRONMENT VAR=VALUE...])
function(flv_add_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "ENVIRONMENT")
  if(CMAKE_CROSSCOMPILING_EMULATOR AND FLV_EMULATED_TEST_SHARDS GREATER 0)
    math(EXPR last "${FLV_EMULATED_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      set(name ${target}.shard${shard}of${FLV_EMULATED_TEST_SHARDS})
      add_test(NAME ${name} COMMAND ${target})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT
        "${ARG_ENVIRONMENT};GTEST_TOTAL_SHARDS=${FLV_EMULATED_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
