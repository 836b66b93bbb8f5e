#!/usr/bin/env bash
# Builds the tree as a user does (default options, tests on: the library,
# the tools, the examples and the test programs, none of them run) in the
# build types that the other CI builds leave out, with warnings as errors.
#
# gcc's warnings of the middle end (-Wstringop-overflow, -Warray-bounds,
# -Wmaybe-uninitialized) come and go with the optimisation level, so each
# of its levels needs a build of its own: RelWithDebInfo -O2, Release -O3,
# MinSizeRel -Os. A sanitizer build covers none of them: it changes what
# the optimiser sees (the TSan build at -O2 missed a -Wstringop-overflow of
# the plain RelWithDebInfo build), and the Release build of bench.sh leaves
# the tests out. clang's warnings come from its front end, whatever the
# level, and its three optimised types differ only in the level (all three
# set NDEBUG), so one clang build stands for them.
#
#   type            gcc 12                     clang 14
#   Debug           build_and_test.sh (ASan)   -
#   RelWithDebInfo  here                       (clang:RelWithDebInfo)
#   Release         here (CI: bench.sh)        here
#   MinSizeRel      here                       (clang:MinSizeRel)
#
# The four are full builds of about 600 steps: measured without ccache on a
# busy 15-core machine, 700 to 1,550 CPU-seconds each (clang Release least,
# gcc RelWithDebInfo most; gcc Release 1,270, MinSizeRel 1,000), so on 8
# cores some 1.5 to 3 minutes each and 7 to 10 minutes of CI in all. The
# bracketed pairs build clean too; name them to check them by hand.
#
# Arguments name builds as compiler:type (default: the four above), e.g.
#   bash scripts/build_types.sh clang:MinSizeRel gcc:Release
# Each goes to build/types/<compiler>-<type>, removed once it has built
# unless ZQL_KEEP_BUILDS=1. From the environment: ZQL_WERROR (default ON
# here), ZQL_JOBS (default: every core) and CCACHE (a launcher put in front
# of the compilers, e.g. CCACHE=ccache by hand; CI has none).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZQL_JOBS:-$(nproc)}
werror=${ZQL_WERROR:-ON}
builds=("$@")
if [ ${#builds[@]} -eq 0 ]; then
  builds=(gcc:RelWithDebInfo gcc:Release gcc:MinSizeRel clang:Release)
fi
launch=()
if [ -n "${CCACHE:-}" ]; then
  launch=(-DCMAKE_C_COMPILER_LAUNCHER="$CCACHE" -DCMAKE_CXX_COMPILER_LAUNCHER="$CCACHE")
fi
for b in "${builds[@]}"; do
  cc=${b%%:*}
  type=${b#*:}
  case "$cc" in
    gcc) cxx=g++ ;;
    clang) cxx=clang++ ;;
    *) echo "unknown compiler '$cc' in '$b' (gcc or clang)"; exit 2 ;;
  esac
  case "$type" in
    Debug | RelWithDebInfo | Release | MinSizeRel) ;;
    *) echo "unknown build type '$type' in '$b'"; exit 2 ;;
  esac
  dir=build/types/$cc-$type
  echo "== $cc $type ($dir)"
  start=$SECONDS
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DZQL_WERROR="$werror" "${launch[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $cc $type built in $((SECONDS - start)) s"
  [ "${ZQL_KEEP_BUILDS:-0}" = 1 ] || rm -rf "$dir"
done
echo "no warning in ${#builds[@]} build(s): ${builds[*]}"
