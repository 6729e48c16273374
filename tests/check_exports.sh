#!/bin/sh
# check_exports.sh MAP BINARY...
# Fails unless each binary's defined dynamic symbols equal the names of the
# version script MAP: none missing, none extra, no C++-mangled name.
set -eu
map=$1
shift
expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
sed -e 's#/\*.*\*/##g' "$map" | tr -d ' \t' | grep -E '^[A-Za-z_][A-Za-z0-9_]*;$' |
  tr -d ';' | sort -u >"$expected"
[ -s "$expected" ] || { echo "no names in $map"; exit 1; }
status=0
for bin in "$@"; do
  nm -D --defined-only "$bin" | awk '$2 ~ /^[A-Z]$/ && $2 != "A" { print $3 }' |
    sed 's/@.*//' | sort -u >"$actual"
  if ! diff -u "$expected" "$actual"; then
    echo "FAIL: $bin exports differ from $map (- missing, + extra)"
    status=1
  elif grep -q '^_Z' "$actual"; then
    echo "FAIL: $bin exports a C++-mangled name"
    status=1
  else
    echo "ok: $bin exports the $(wc -l <"$expected") listed names"
  fi
done
exit $status
