#!/usr/bin/env bash
# Compares the dynamic symbols that a built libzql.so defines with the export
# list: no more, no fewer. On a difference it names each name and fails.
#   check_exports.sh [<libzql.so> [<export list>]]
# Without arguments: build/asan/libzql.so and cmake/zql.exports.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=${1:-build/asan/libzql.so}
list=${2:-cmake/zql.exports}
[ -e "$lib" ] || { echo "no library at $lib"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$list" | LC_ALL=C sort >"$tmp/want"
dups=$(uniq -d "$tmp/want")
[ -z "$dups" ] || { echo "listed twice in $list:"; echo "$dups"; exit 1; }
# Names lose their version suffix (name@@ZQL_1); the version node itself is
# an absolute symbol of that name.
nm -D --defined-only "$lib" | awk '!($2 == "A" && $3 ~ /^ZQL_[0-9]+$/) { print $3 }' |
  sed 's/@.*//' | LC_ALL=C sort -u >"$tmp/have"

extra=$(LC_ALL=C comm -13 "$tmp/want" "$tmp/have")
missing=$(LC_ALL=C comm -23 "$tmp/want" "$tmp/have")
if [ -n "$extra" ] || [ -n "$missing" ]; then
  if [ -n "$extra" ]; then
    echo "exported by $lib but not in $list:"
    echo "$extra" | sed 's/^/  /'
  fi
  if [ -n "$missing" ]; then
    echo "in $list but not exported by $lib:"
    echo "$missing" | sed 's/^/  /'
  fi
  exit 1
fi
# Every name carries the version node.
unversioned=$(nm -D --defined-only "$lib" | awk '$2 != "A" && $3 !~ /@@?ZQL_[0-9]+$/ { print $3 }')
[ -z "$unversioned" ] || { echo "exported without the version node:"; echo "$unversioned"; exit 1; }
echo "exports: $(wc -l <"$tmp/want") names, as listed"
