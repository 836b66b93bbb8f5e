#!/usr/bin/env bash
# Installs the built library into a temporary prefix, then builds and runs a
# C program against it twice: with pkg-config and with find_package(zql).
# The headers are compiled alone as C99 to C17 and C++98 to C++20 first.
#   install_test.sh <source dir> <binary dir> <version> "<extra C flags>"
set -euo pipefail
src=$1 bin=$2 version=$3 cflags=${4:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc=${CC:-cc}
major=${version%%.*}

cmake --install "$bin" --prefix "$tmp/prefix" >"$tmp/install.log"
lib="$tmp/prefix/lib"
for f in "$tmp/prefix/include/zql/zql.h" "$lib/libzql.so" "$lib/libzql.so.$major" \
         "$lib/libzql.so.$version" "$lib/pkgconfig/zql.pc" "$lib/cmake/zql/zqlConfig.cmake" \
         "$tmp/prefix/include/zql/zql_codes.h" "$tmp/prefix/bin/zql_query" \
         "$tmp/prefix/share/man/man1/zql_query.1"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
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

# A prefix that cannot be written fails with cmake's own message.
if cmake --install "$bin" --prefix /proc/zql-no-such-prefix >"$tmp/ro.log" 2>&1; then
  echo "install into an unwritable prefix succeeded"; exit 1
fi
grep -q "cannot" "$tmp/ro.log" || { echo "no cmake message:"; cat "$tmp/ro.log"; exit 1; }
echo "install test passed"
