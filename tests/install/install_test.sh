#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR
#
# The README's install command into a temporary prefix, then what a library
# user does with the installed tree: a C program built with the flags of
# `pkg-config --cflags --libs tavo` (PKG_CONFIG_PATH at the prefix) and a
# CMake project using find_package(tavo) (CMAKE_PREFIX_PATH at the prefix),
# both run. The tree is then moved to another place and the pkg-config build
# repeated, since the installed files must describe where they are, not
# where they were installed first.
set -eu
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
pcdir=$(dirname "$(find "$work/first" -name tavo.pc)")
libdir=$(dirname "$pcdir")

check_pkg_config() {  # PREFIX LIBDIR
  cflags=$(PKG_CONFIG_PATH="$2/pkgconfig" pkg-config --cflags tavo)
  libs=$(PKG_CONFIG_PATH="$2/pkgconfig" pkg-config --libs tavo)
  case "$cflags $libs" in
    *"$1"*) ;;
    *) echo "pkg-config flags do not point into $1: $cflags $libs" >&2; exit 1 ;;
  esac
  # shellcheck disable=SC2086
  cc -o "$work/use_pc" "$src/tests/install/use_tavo.c" $cflags $libs
  out=$(LD_LIBRARY_PATH="$2" "$work/use_pc")
  [ "$out" = 864982e2 ] || { echo "pkg-config program printed '$out'" >&2; exit 1; }
}

check_pkg_config "$work/first" "$libdir"

cmake -S "$src/tests/install/consumer" -B "$work/consumer" \
  -DCMAKE_PREFIX_PATH="$work/first" >/dev/null
cmake --build "$work/consumer" >/dev/null
out=$(LD_LIBRARY_PATH="$libdir" "$work/consumer/use_tavo")
[ "$out" = 864982e2 ] || { echo "CMake package program printed '$out'" >&2; exit 1; }

mv "$work/first" "$work/moved"
check_pkg_config "$work/moved" "$work/moved/${libdir#"$work/first/"}"
echo "installed tree usable through pkg-config and the CMake package"
