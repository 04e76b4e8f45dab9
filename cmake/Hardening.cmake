# Hardening of every build, for Linux and for the NDK: a stack protector on
# every function with a buffer or an address-taken local, fortified libc
# calls in optimised builds, stack-clash probes, the processor's branch
# protection (x86-64: CET's IBT and shadow-stack marking; AArch64: BTI and
# pointer authentication), a non-executable stack, and relocations made
# read-only after they are bound at load. Applied to everything the build
# makes (plug-in, test host, tests, tools); tests/check_hardening.sh checks
# the built plug-in and tools with Debian's hardening-check.
#
# FLV_HARDEN_FLAGS (compile) and FLV_HARDEN_LINK_FLAGS (link) say what was
# applied; FLV_FORTIFY_LEVEL is 3, 2 or 0 (sanitizer builds: AddressSanitizer
# replaces the checked copies with its own).
include(CheckCSourceCompiles)
include(CheckCCompilerFlag)

option(FLV_HARDEN "Build with the hardening flags (stack protector, fortify, stack-clash and \
branch protection, non-executable stack, RELRO and immediate binding)" ON)

set(FLV_HARDEN_FLAGS "")
set(FLV_HARDEN_LINK_FLAGS "")
set(FLV_FORTIFY_LEVEL 0)

# A flag this compiler accepts for this target without a warning (clang
# warns, and so fails the check, for flags it ignores on a target, such as
# stack-clash probes on AArch64 before LLVM 16).
function(flv_add_harden_flag flag)
  string(MAKE_C_IDENTIFIER "FLV_HAS${flag}" var)
  check_c_compiler_flag(${flag} ${var})
  if(${var})
    list(APPEND FLV_HARDEN_FLAGS ${flag})
    set(FLV_HARDEN_FLAGS ${FLV_HARDEN_FLAGS} PARENT_SCOPE)
  else()
    message(STATUS "hardening: ${CMAKE_C_COMPILER_ID} does not support ${flag} here")
  endif()
endfunction()

if(FLV_HARDEN)
  flv_add_harden_flag(-fstack-protector-strong)
  flv_add_harden_flag(-fstack-clash-protection)
  # clang 14 with both CFI and -fcf-protection makes programs whose first
  # checked indirect call lands in the padding of a CFI jump table (gtest's
  # static initialisers trap at once): the CFI build goes without CET.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT FLV_CFI)
    flv_add_harden_flag(-fcf-protection=full)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    flv_add_harden_flag(-mbranch-protection=standard)
  endif()
  add_compile_options(${FLV_HARDEN_FLAGS})

  # _FORTIFY_SOURCE=3 needs glibc 2.34 or later and a compiler with
  # __builtin_dynamic_object_size (GCC 12, clang 9); glibc says which level it
  # applied in __USE_FORTIFY_LEVEL. Elsewhere (bionic, an older glibc) level 2.
  # The checks only exist with optimisation, so Debug builds go without them.
  if(NOT FLV_SANITIZE)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
    check_c_source_compiles([[
      #include <string.h>
      #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
      #error "fortify level 3 not applied"
      #endif
      int main(void) { return 0; }
    ]] FLV_HAS_FORTIFY_3)
    unset(CMAKE_REQUIRED_FLAGS)
    if(FLV_HAS_FORTIFY_3)
      set(FLV_FORTIFY_LEVEL 3)
    else()
      set(FLV_FORTIFY_LEVEL 2)
    endif()
    # Undefine first: the NDK's toolchain file already defines level 2.
    set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>"
                        "$<${optimised}:-D_FORTIFY_SOURCE=${FLV_FORTIFY_LEVEL}>")
  endif()

  set(FLV_HARDEN_LINK_FLAGS LINKER:-z,noexecstack LINKER:-z,relro LINKER:-z,now)
  add_link_options(${FLV_HARDEN_LINK_FLAGS})
  message(STATUS "hardening: ${FLV_HARDEN_FLAGS}; fortify level ${FLV_FORTIFY_LEVEL} in \
optimised builds; link -z noexecstack -z relro -z now")
endif()
