# The checking builds besides FLV_SANITIZE (AddressSanitizer + UBSan, set in
# CMakeLists.txt), and the sanitizers of the Android builds.
#
# FLV_CFI (clang, preset "cfi"): control-flow integrity as Android builds
#   media extractors: every indirect call, virtual call and cast is checked
#   against the types of its targets, and a mismatch traps. Cross-DSO mode,
#   because the plug-in calls its host's callbacks and the host calls the
#   entry points it got from the query table: each program carries clang's
#   CFI runtime (Android: the platform's libdl) that checks calls into
#   another shared object against that object's types. Everything in the
#   build is compiled so (a call from checked code to a same-object function
#   compiled without type information would trap); ThinLTO with lld.
#   The plug-in then needs __cfi_slowpath from its host: only a host with
#   the runtime loads it.
# FLV_OVERFLOW_SANITIZE (clang, preset "overflow"): integer overflow, signed
#   and unsigned, and implicit conversions that truncate or change the sign,
#   in the plug-in's code only (lib/); the first finding reports its file and
#   line and aborts. FLV_OVERFLOW_RECOVER reports every finding and goes on
#   (scripts/overflow.sh survey collects them). FLV_OVERFLOW_TRAP traps
#   instead, with no runtime: preset "cfi" checks so, beside CFI (the two
#   runtimes clash), and scripts/overflow.sh check names the site.
# ANDROID: the two integer-overflow sanitizers of Android.bp in trapping
#   mode (no runtime needed), FLV_ANDROID_INTEGER_SANITIZE, on by default;
#   cross-DSO CFI with FLV_ANDROID_CFI, off by default: it needs a libdl that
#   exports __cfi_slowpath (the platform's, API level 27 and later).
#
# FLV_LIB_OPTIMIZE (presets cfi, overflow): optimisation flags for the
#   plug-in's objects and its link, after the build type's. The check builds
#   are Debug builds, so that the tests, tools and GoogleTest they compile
#   (most of their time) build at -O0, while the plug-in they check is
#   optimised as it ships and runs the suite quickly.
# FLV_LIB_SANITIZE_FLAGS: compile flags for the plug-in's objects only.
# FLV_PLUGIN_HOST_RUNTIME: the plug-in leaves symbols to its host (sanitizer
#   runtimes), so it is not linked with --no-undefined.

option(FLV_CFI "Build everything with clang's cross-DSO control-flow integrity (ThinLTO, lld)" OFF)
option(FLV_OVERFLOW_SANITIZE
       "Check the plug-in's code for integer overflow and truncating or sign-changing conversions"
       OFF)
option(FLV_OVERFLOW_RECOVER "With FLV_OVERFLOW_SANITIZE: report every finding and go on" OFF)
option(FLV_OVERFLOW_TRAP "With FLV_OVERFLOW_SANITIZE: trap on a finding, without a runtime" OFF)
set(FLV_OVERFLOW_CHECKS
    unsigned-integer-overflow,signed-integer-overflow,implicit-integer-truncation,implicit-integer-sign-change)

set(FLV_LIB_OPTIMIZE "" CACHE STRING
    "Optimisation flags for the plug-in beyond the build type's (e.g. -O2)")
set(FLV_LIB_SANITIZE_FLAGS "")
set(FLV_PLUGIN_HOST_RUNTIME ${FLV_SANITIZE})

if((FLV_CFI OR FLV_OVERFLOW_SANITIZE) AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FLV_CFI and FLV_OVERFLOW_SANITIZE need clang (presets cfi, overflow)")
endif()

if(FLV_CFI)
  set(FLV_CFI_FLAGS -flto=thin -fsanitize=cfi -fsanitize-cfi-cross-dso -fsanitize-trap=cfi
                    -fvisibility=hidden)
  add_compile_options(${FLV_CFI_FLAGS})
  add_link_options(${FLV_CFI_FLAGS} -fuse-ld=lld)
  set(FLV_PLUGIN_HOST_RUNTIME ON)
endif()

if(FLV_OVERFLOW_SANITIZE AND FLV_OVERFLOW_TRAP)
  # A finding executes a trap instruction: no runtime, so the checks go with
  # CFI's (whose runtime clashes with UBSan's), as on Android.
  list(APPEND FLV_LIB_SANITIZE_FLAGS -fsanitize=${FLV_OVERFLOW_CHECKS} -fsanitize-trap=all)
elseif(FLV_OVERFLOW_SANITIZE)
  if(FLV_OVERFLOW_RECOVER)
    set(recover -fsanitize-recover=all)
  else()
    set(recover -fno-sanitize-recover=all)
  endif()
  list(APPEND FLV_LIB_SANITIZE_FLAGS -fsanitize=${FLV_OVERFLOW_CHECKS} ${recover})
  # The runtime that reports the findings comes with every program.
  add_link_options(-fsanitize=${FLV_OVERFLOW_CHECKS})
  set(FLV_PLUGIN_HOST_RUNTIME ON)
endif()

if(ANDROID)
  option(FLV_ANDROID_INTEGER_SANITIZE
         "Trap on signed and unsigned integer overflow in the plug-in (as Android.bp)" ON)
  option(FLV_ANDROID_CFI "Cross-DSO control-flow integrity (needs libdl's __cfi_slowpath)" OFF)
  if(FLV_ANDROID_INTEGER_SANITIZE)
    list(APPEND FLV_LIB_SANITIZE_FLAGS
         -fsanitize=unsigned-integer-overflow,signed-integer-overflow -fsanitize-trap=all)
  endif()
  if(FLV_ANDROID_CFI)
    if(ANDROID_PLATFORM_LEVEL AND ANDROID_PLATFORM_LEVEL LESS 27)
      message(FATAL_ERROR "FLV_ANDROID_CFI needs ANDROID_PLATFORM 27 or later")
    endif()
    set(FLV_ANDROID_CFI_FLAGS -flto -fsanitize=cfi -fsanitize-cfi-cross-dso -fsanitize-trap=cfi)
    list(APPEND FLV_LIB_SANITIZE_FLAGS ${FLV_ANDROID_CFI_FLAGS})
  endif()
endif()
