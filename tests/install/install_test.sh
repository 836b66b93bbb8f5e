#!/usr/bin/env bash
# Installs the built library into a temporary prefix (with the call reference
# when doxygen is there), then builds and runs a C program against it twice:
# with pkg-config and with find_package(zql), and builds examples/ by itself
# against it.
# The headers are compiled alone as C99 to C17 and C++98 to C++20 first.
#   install_test.sh <source dir> <binary dir> <version> "<extra C flags>"
set -euo pipefail
src=$1 bin=$2 version=$3 cflags=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc=${CC:-cc}
major=${version%%.*}

# With doxygen the call reference is built first, so that the install
# carries it (HTML and section-3 man pages).
docs=0
if command -v doxygen >/dev/null 2>&1; then
  cmake --build "$bin" --target docs >"$tmp/docs.log" || { cat "$tmp/docs.log"; exit 1; }
  docs=1
fi
cmake --install "$bin" --prefix "$tmp/prefix" >"$tmp/install.log"
lib="$tmp/prefix/lib"
for f in "$tmp/prefix/include/zql/zql.h" "$lib/libzql.so" "$lib/libzql.so.$major" \
         "$lib/libzql.so.$version" "$lib/pkgconfig/zql.pc" "$lib/cmake/zql/zqlConfig.cmake" \
         "$tmp/prefix/include/zql/zql_codes.h" "$tmp/prefix/bin/zql_query" \
         "$tmp/prefix/share/man/man1/zql_query.1"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
if [ "$docs" = 1 ]; then
  man3="$tmp/prefix/share/man/man3"
  for f in "$tmp/prefix/share/doc/zql/reference/index.html" "$man3/zql.h.3" "$man3/zql_fetch.3" \
           "$man3/zql_lob_read3.3" "$man3/zql_get_diag_recW.3"; do
    [ -e "$f" ] || { echo "reference not installed: $f"; exit 1; }
  done
  # A call's page leads to its header's page, which documents the call.
  grep -q 'zql.h.3' "$man3/zql_fetch.3" || { echo "zql_fetch.3 does not lead to zql.h.3"; exit 1; }
  grep -q 'zql_fetch_scroll' "$man3/zql.h.3" || { echo "zql.h.3 lacks zql_fetch_scroll"; exit 1; }
  # Only the interface's names go to man3, none of doxygen's member pages.
  stray=$(find "$man3" -name '*.3' ! -name 'zql*' ! -name 'ZQL_*' ! -name 'RAZA_*' ! -name 'raza_*' \
          ! -name 'DSQL_*' ! -name 'EC_*' ! -name 'dh*')
  [ -z "$stray" ] || { echo "stray man pages: $stray"; exit 1; }
fi
# The installed query tool finds the installed library.
"$tmp/prefix/bin/zql_query" --version | grep -q "^zql_query (zql) $version\$" ||
  { echo "the installed zql_query does not run"; exit 1; }
# The installed headers compile warning-free in every language standard a
# binding may use.
printf '#include <zql/zql.h>\nint main(void) { return EC_ZQL_ERROR == -70000 && RAZA_C_DOUBLE == 6 ? 0 : 1; }\n' \
  >"$tmp/hdr.c"
cp "$tmp/hdr.c" "$tmp/hdr.cpp"
for std in c99 c11 c17; do
  $cc -std=$std -Wall -Wextra -Werror -pedantic -I"$tmp/prefix/include" -fsyntax-only "$tmp/hdr.c" ||
    { echo "headers fail as $std"; exit 1; }
done
cxx=${CXX:-c++}
for std in c++98 c++11 c++14 c++17 c++20; do
  $cxx -std=$std -Wall -Wextra -Werror -pedantic -I"$tmp/prefix/include" -fsyntax-only \
    "$tmp/hdr.cpp" || { echo "headers fail as $std"; exit 1; }
done
soname=$(readelf -d "$lib/libzql.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libzql.so.$major" ] || { echo "SONAME $soname, want libzql.so.$major"; exit 1; }

# pkg-config, from a copy of the prefix elsewhere: the .pc file is relocatable.
mv "$tmp/prefix" "$tmp/moved"
lib="$tmp/moved/lib"
flags=$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs zql)
# shellcheck disable=SC2086
$cc -std=c99 -Wall -Wextra -Werror -pedantic $cflags -DEXPECT_VERSION="\"$version\"" \
  "$src/tests/install/prog.c" $flags -Wl,-rpath,"$lib" -o "$tmp/prog_pc"
"$tmp/prog_pc"

# find_package(zql) with an imported target zql::zql.
mkdir "$tmp/proj"
cp "$src/tests/install/prog.c" "$tmp/proj/"
cat >"$tmp/proj/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(zql_user C)
find_package(zql 1 REQUIRED)
add_executable(prog prog.c)
set_property(TARGET prog PROPERTY C_STANDARD 99)
target_link_libraries(prog PRIVATE zql::zql)
CM
cmake -S "$tmp/proj" -B "$tmp/proj/build" -DCMAKE_PREFIX_PATH="$tmp/moved" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" >"$tmp/cmake.log"
cmake --build "$tmp/proj/build" >"$tmp/build.log"
"$tmp/proj/build/prog"

# examples/ configured by itself builds against the installed package.
cmake -S "$src/examples" -B "$tmp/examples" -DCMAKE_PREFIX_PATH="$tmp/moved" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" \
  >"$tmp/examples.log" || { cat "$tmp/examples.log"; exit 1; }
cmake --build "$tmp/examples" -j 2 >>"$tmp/examples.log" 2>&1 || { cat "$tmp/examples.log"; exit 1; }
for f in zql_session_example zql_session_example_c zql_guide_statements zql_query; do
  [ -x "$tmp/examples/$f" ] || { echo "examples/ built no $f against the prefix"; exit 1; }
done
# Without arguments the guide's example loads the library and prints its usage.
rc=0
"$tmp/examples/zql_guide_statements" 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || { echo "the guide example ended with $rc, want 2 (usage)"; exit 1; }
"$tmp/examples/zql_query" --version | grep -q "$version" ||
  { echo "the examples' zql_query does not run against the prefix"; exit 1; }

# A prefix that cannot be written fails with cmake's own message.
if cmake --install "$bin" --prefix /proc/zql-no-such-prefix >"$tmp/ro.log" 2>&1; then
  echo "install into an unwritable prefix succeeded"; exit 1
fi
grep -q "cannot" "$tmp/ro.log" || { echo "no cmake message:"; cat "$tmp/ro.log"; exit 1; }
echo "install test passed"
