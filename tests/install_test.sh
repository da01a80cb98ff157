#!/usr/bin/env bash
# Installs a build into a scratch prefix, then builds the examples against it
# with find_package and with pkg-config, and runs them.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/compt_frequence include/compt_frequence/compt_frequence.h include/compt_frequence/Calculator.h \
  include/compt_frequence/compt_frequence_version.h share/man/man1/compt_frequence.1; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
pc=$(find "$prefix" -name compt_frequence.pc)
config=$(find "$prefix" -name compt_frequenceConfig.cmake)
lib=$(find "$prefix" -name 'libcompt_frequence.*' | head -n 1)
[ -n "$pc" ] && [ -n "$config" ] && [ -n "$lib" ] || { echo "missing .pc, CMake package or library"; exit 1; }
libdir=$(dirname "$lib")

printf 'The cat and the dog.\nThe END, the end!\n' >"$tmp/words.txt"
expect_c=$'the 4\nend 2\nand 1\ncat 1\ndog 1'
expect_cpp=$'the 4 44%\nend 2 22%\nand 1 11%\ncat 1 11%\ndog 1 11%'
check() {  # what expected program...
  local what=$1 expected=$2
  shift 2
  local got
  got=$(LD_LIBRARY_PATH="$libdir" "$@" "$tmp/words.txt")
  if [ "$got" != "$expected" ]; then
    printf '%s: expected\n%s\ngot\n%s\n' "$what" "$expected" "$got"
    exit 1
  fi
}

cmake -S "$source/examples" -B "$tmp/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/examples" >/dev/null
check "find_package, C" "$expect_c" "$tmp/examples/top_words_c"
check "find_package, C++" "$expect_cpp" "$tmp/examples/top_words_cpp"

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$tmp/top_words_c" "$source/examples/top_words.c" $(pkg-config --cflags --libs compt_frequence)
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Werror -o "$tmp/top_words_cpp" "$source/examples/top_words.cpp" $(pkg-config --cflags --libs compt_frequence)
check "pkg-config, C" "$expect_c" "$tmp/top_words_c"
check "pkg-config, C++" "$expect_cpp" "$tmp/top_words_cpp"

"$prefix/bin/compt_frequence" </dev/null >/dev/null 2>&1 && { echo "the installed program ran without its files"; exit 1; }
echo "install test passed"
