#!/usr/bin/env bash
# Checks the hardening of built binaries with Debian's hardening-check
# (devscripts) and fails on anything missing:
#
#   check_hardening.sh --arch x86_64|aarch64 [--no-fortify] \
#       [--compile-commands build/compile_commands.json --sources-under DIR] \
#       PLUGIN [--tool PROGRAM]...
#
# A program (--tool) is checked for all but the branch-protection property:
# the C library's start files that every executable links (Scrt1.o, crti.o,
# crtn.o) carry none on Debian 12, so no program built there has it, however
# its own code is compiled. The plug-in links none of them and must have it.
#
# hardening-check reads any ELF, but two of its checks only know x86-64, and
# one misses what compilers emit. So:
#   - control flow: x86-64 takes hardening-check's verdict (the IBT/SHSTK
#     property); on AArch64 the plug-in must carry the BTI and PAC property,
#     or, if the property was dropped, sign the link register in every
#     function that saves it and have BTI landing pads;
#   - stack clash: hardening-check knows only the probe loop of variable or
#     very large frames. Fixed frames beyond the probe interval get unrolled
#     page probes, counted here; a frame that reaches the guard without them,
#     or a variable frame without the loop, fails. A binary with no such
#     frame has nothing to probe; the compile commands then show that every
#     object of the plug-in was built with -fstack-clash-protection, so that
#     a frame that grows later gets its probes.
# "unknown" for the stack protector or fortified functions counts as missing.
set -euo pipefail

arch="" fortify=1 commands="" sources="" binaries=() tools=()
while (($# > 0)); do
  case "$1" in
    --arch) arch=$2; shift 2 ;;
    --no-fortify) fortify=0; shift ;;
    --compile-commands) commands=$2; shift 2 ;;
    --sources-under) sources=$2; shift 2 ;;
    --tool) binaries+=("$2"); tools+=("$2"); shift 2 ;;
    *) binaries+=("$1"); shift ;;
  esac
done
if [[ -z "${arch}" || ${#binaries[@]} -eq 0 ]]; then
  echo "usage: $0 --arch x86_64|aarch64 [--no-fortify] [--compile-commands FILE" \
       "--sources-under DIR] PLUGIN [--tool PROGRAM]..." >&2
  exit 2
fi
is_tool() {
  local t
  for t in "${tools[@]}"; do [[ "$t" == "$1" ]] && return 0; done
  return 1
}
if ! command -v hardening-check >/dev/null; then
  echo "hardening-check not found: install devscripts (scripts/install-deps.sh)" >&2
  exit 1
fi

case "${arch}" in
  x86_64) objdump=objdump ;;
  aarch64) objdump=$(command -v aarch64-linux-gnu-objdump || command -v llvm-objdump || true) ;;
  *) echo "unknown architecture ${arch}" >&2; exit 2 ;;
esac

status=0
fail() {
  echo "MISSING: $*" >&2
  status=1
}

# Every compile command of a source under DIR carries FLAG: prints the
# sources whose command lacks it. (CMake writes one "command" and one "file"
# line per entry.)
flag_missing_from_commands() {
  awk -v flag="${1}" -v under="${sources}" '
    /^ *"command":/ { command = $0 }
    /^ *"file":/ {
      file = $0; sub(/^ *"file": *"/, "", file); sub(/",? *$/, "", file)
      if (index(file, under) != 1) next
      ++seen
      if (index(command " ", " " flag " ") == 0) print file
    }
    END { if (seen == 0) print "no compile commands for sources under " under }' "${commands}"
}

# Stack probes. GCC probes a fixed frame beyond the 4 KiB probe interval in
# page steps (x86-64: "sub rsp,0x1000" then a store to [rsp], GCC's "or" or
# clang's "mov"), which hardening-check does not recognise: it looks only for
# the probe loop of a variable or very large frame. Prints "probed N" and, for each stack
# adjustment that needs a probe and has none, the instruction.
stack_probes() {
  local bin=$1
  if [[ "${arch}" == x86_64 ]]; then
    "${objdump}" -d --no-show-raw-insn -M intel "${bin}" | awk '
      step != "" { if ($0 ~ /(or|mov) +QWORD PTR \[rsp\],0x0$/) ++probed; else print "unprobed: " step; step = "" }
      /[ \t]sub +rsp,0x1000$/ { step = $0; next }
      /[ \t]sub +rsp,0x[0-9a-f]+$/ {
        v = $NF; sub(/.*,0x/, "", v)
        if (length(v) > 3 && length(v) < 16) print "unprobed: " $0  # 0x1000 and more; not a negative
      }
      /[ \t]sub +rsp,r[a-z0-9]+$/ { print "variable: " $0 }
      END { print "probed " probed + 0 }'
  else
    # AArch64: GCC guards 64 KiB and probes in 64 KiB steps with a store
    # ("sub sp, sp, #0x10, lsl #12" then "str xzr, [sp, #1024]"); a smaller
    # frame needs none, however it is adjusted (an immediate, or a register
    # loaded with one just before).
    "${objdump}" -d --no-show-raw-insn "${bin}" | awk '
      step != "" { if ($0 ~ /\tstr\txzr, \[sp/) ++probed; else print "unprobed: " step; step = "" }
      /\tmov\tx[0-9]+, #0x[0-9a-f]+/ { r = $0; sub(/.*\tmov\t/, "", r); sub(/,.*/, "", r)
        v = $0; sub(/.*#0x/, "", v); sub(/[^0-9a-f].*/, "", v); imm[r] = v; next }
      /\tmovk\tx[0-9]+/ { r = $0; sub(/.*\tmovk\t/, "", r); sub(/,.*/, "", r); delete imm[r]; next }
      /\tsub\tsp, sp, #0x10, lsl #12/ { step = $0; next }
      /\tsub\tsp, sp, #0x[0-9a-f]+, lsl #12/ { v = $0; sub(/.*#0x/, "", v); sub(/,.*/, "", v)
        if (length(v) > 1) print "unprobed: " $0 }  # beyond 64 KiB
      /\tsub\tsp, sp, x[0-9]+/ { r = $0; sub(/.*sp, sp, /, "", r); sub(/[^x0-9].*/, "", r)
        if (!(r in imm)) print "variable: " $0
        else if (length(imm[r]) > 4) print "unprobed: " $0 }  # 64 KiB and more
      END { print "probed " probed + 0 }'
  fi
}

for bin in "${binaries[@]}"; do
  echo "=== ${bin}"
  args=()
  tool=0
  if is_tool "${bin}"; then tool=1; fi
  if [[ "${arch}" == aarch64 ]] || ((tool)); then args+=(--nocfprotection); fi
  ((fortify == 0)) && args+=(--nofortify)
  report=$(LANG=C hardening-check "${args[@]}" "${bin}" 2>&1) || fail "hardening-check: ${bin}"
  echo "${report}"
  grep -q 'Stack protected: yes' <<<"${report}" || fail "stack protector: ${bin}"
  if ((fortify)); then
    grep -q 'Fortify Source functions: yes' <<<"${report}" || fail "fortified functions: ${bin}"
  fi

  probes=$(stack_probes "${bin}")
  unprobed=$(grep '^unprobed' <<<"${probes}" || true)
  variable=$(grep '^variable' <<<"${probes}" || true)
  probed=$(sed -n 's/^probed //p' <<<"${probes}")
  if [[ -n "${unprobed}" ]]; then
    fail "stack-clash probes: ${bin} has frames beyond the guard without them:"
    echo "${unprobed}" | head -5 >&2
  elif [[ -n "${variable}" ]] && ! grep -q 'Stack clash protection: yes' <<<"${report}"; then
    fail "stack-clash probes: ${bin} has variable frames without a probe loop:"
    echo "${variable}" | head -5 >&2
  elif ((probed > 0)); then
    echo " Stack clash protection: yes (${probed} page probes of fixed frames)"
  elif ! grep -q 'Stack clash protection: yes' <<<"${report}"; then
    echo " Stack clash protection: no frame reaches the guard page (nothing to probe)"
  fi

  if [[ "${arch}" == aarch64 ]] && ((tool == 0)); then
    if LANG=C readelf -nW "${bin}" | grep -q 'AArch64 feature: BTI, PAC'; then
      echo " Branch protection: yes (BTI, PAC property)"
    else
      # Without the property the loader does not enforce BTI; the code must
      # still carry the landing pads and the return-address signing.
      dis=$("${objdump}" -d --no-show-raw-insn "${bin}")
      unsigned=$(awk '
        /^[0-9a-f]+ <.*>:$/ { fn = $2; saves = 0; signs = 0; next }
        /paciasp|hint\t#0x19|hint\t#25/ { signs = 1 }
        /stp\tx29, x30, \[sp/ { if (!signs) print fn }' <<<"${dis}" | sort -u)
      pads=$(awk '/^[0-9a-f]+ <.*>:$/ { getline first; print first }' <<<"${dis}" |
             grep -c -E 'bti|paciasp|hint\t#(0x19|25|0x22|34)' || true)
      if [[ -n "${unsigned}" ]]; then
        fail "pointer authentication: functions save the link register unsigned:"
        echo "${unsigned}" | head -5 >&2
      elif ((pads == 0)); then
        fail "branch target identification: no landing pads in ${bin}"
      else
        echo " Branch protection: yes (BTI landing pads, PAC-signed returns; no property:" \
             "a start file of the C library lacks it)"
      fi
    fi
  fi
done

if [[ -n "${commands}" ]]; then
  for flag in -fstack-protector-strong -fstack-clash-protection; do
    missing=$(flag_missing_from_commands "${flag}")
    if [[ -n "${missing}" ]]; then
      fail "${flag} in the compile commands of:"
      echo "${missing}" | head -5 >&2
    fi
  done
fi

if ((status == 0)); then echo "hardening: all present"; fi
exit "${status}"
