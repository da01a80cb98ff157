#!/usr/bin/env bash
# Installs a build into a scratch prefix and moves the prefix elsewhere; then
# runs the installed programs, builds the examples against the moved prefix
# with find_package and with pkg-config, linked with the shared library
# (the default) and with the static one, and runs them, and runs the Python
# example through ctypes on the installed shared library.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/installed" >/dev/null
# Nothing may depend on where the prefix was installed.
mv "$tmp/installed" "$tmp/prefix"
prefix="$tmp/prefix"

for f in bin/compt_frequence bin/cf-count include/compt_frequence/compt_frequence.h \
  include/compt_frequence/compt_frequence_export.h include/compt_frequence/compt_frequence_version.h \
  include/compt_frequence/Calculator.h share/man/man1/compt_frequence.1 share/man/man1/cf-count.1 \
  share/man/man3/compt_frequence.3 share/bash-completion/completions/cf-count; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
pc=$(find "$prefix" -name compt_frequence.pc)
config=$(find "$prefix" -name compt_frequenceConfig.cmake)
[ -n "$pc" ] && [ -n "$config" ] || { echo "missing .pc or CMake package"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
lib=$libdir/libcompt_frequence.so.1
for f in libcompt_frequence.so libcompt_frequence.so.1 libcompt_frequence.a; do
  [ -e "$libdir/$f" ] || { echo "not installed: $libdir/$f"; exit 1; }
done
# Whether a program loads the shared library at run time.
loads_shared() { readelf -d "$1" | grep -q 'NEEDED.*\[libcompt_frequence\.so\.1\]'; }
linked() {  # program shared|static
  local got=static
  if loads_shared "$1"; then got=shared; fi
  [ "$got" = "$2" ] || { echo "$1: linked $got, not $2"; exit 1; }
}
shared=no
loads_shared "$prefix/bin/cf-count" && shared=yes

printf 'The cat and the dog.\nThe END, the end!\n' >"$tmp/words.txt"
expect_c=$'the 4\nend 2\nand 1\ncat 1\ndog 1'
expect_cpp=$'the 4 44%\nend 2 22%\nand 1 11%\ncat 1 11%\ndog 1 11%'
check() {  # what expected command...
  local what=$1 expected=$2
  shift 2
  local got
  got=$("$@" "$tmp/words.txt")
  if [ "$got" != "$expected" ]; then
    printf '%s: expected\n%s\ngot\n%s\n' "$what" "$expected" "$got"
    exit 1
  fi
}

# The installed programs find their library without help.
check "installed cf-count" "$expect_c" env -u LD_LIBRARY_PATH "$prefix/bin/cf-count"
if [ $shared = yes ]; then
  readelf -d "$prefix/bin/cf-count" | grep -q 'RUNPATH.*\$ORIGIN/\.\./' || { echo "no relative RUNPATH"; exit 1; }
fi
mkdir -p "$tmp/run/src"
cp "$tmp/words.txt" "$tmp/run/src/quorp.txt"
printf 'and\n' >"$tmp/run/src/stopWords.txt"
(cd "$tmp/run" && env -u LD_LIBRARY_PATH "$prefix/bin/compt_frequence" </dev/null >/dev/null)
[ "$(cat "$tmp/run/src/output.txt")" = $'the 4\nend 2\ncat 1\ndog 1' ] || { echo "installed compt_frequence"; exit 1; }

# The prefix named as the README's install section says.
CMAKE_PREFIX_PATH="$prefix" cmake -S "$source/examples" -B "$tmp/examples" -G Ninja >/dev/null
cmake --build "$tmp/examples" >/dev/null
linked "$tmp/examples/top_words_c" shared
linked "$tmp/examples/top_words_cpp" shared
linked "$tmp/examples/top_words_c_static" static
check "find_package, C" "$expect_c" "$tmp/examples/top_words_c"
check "find_package, C++" "$expect_cpp" "$tmp/examples/top_words_cpp"
check "find_package, C, static" "$expect_c" env -u LD_LIBRARY_PATH "$tmp/examples/top_words_c_static"
# Shares that truncating would get wrong: 98.35 % and 1.65 %.
for ((i = 0; i < 1967; i++)); do echo common; done >"$tmp/shares.txt"
for ((i = 0; i < 33; i++)); do echo rare; done >>"$tmp/shares.txt"
shares=$("$tmp/examples/top_words_cpp" "$tmp/shares.txt")
[ "$shares" = $'common 1967 98%\nrare 33 2%' ] || { printf 'C++ shares: %s\n' "$shares"; exit 1; }

export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$tmp/top_words_c" "$source/examples/top_words.c" \
  $(pkg-config --cflags --libs compt_frequence)
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -o "$tmp/top_words_cpp" "$source/examples/top_words.cpp" \
  $(pkg-config --cflags --libs compt_frequence)
# The README's way to the static library: the linker told to take archives.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$tmp/top_words_c_static" "$source/examples/top_words.c" \
  $(pkg-config --cflags compt_frequence) -Wl,-Bstatic $(pkg-config --static --libs compt_frequence) -Wl,-Bdynamic
linked "$tmp/top_words_c" shared
linked "$tmp/top_words_cpp" shared
linked "$tmp/top_words_c_static" static
check "pkg-config, C" "$expect_c" env LD_LIBRARY_PATH="$libdir" "$tmp/top_words_c"
check "pkg-config, C++" "$expect_cpp" env LD_LIBRARY_PATH="$libdir" "$tmp/top_words_cpp"
check "pkg-config, C, static" "$expect_c" env -u LD_LIBRARY_PATH "$tmp/top_words_c_static"

check "ctypes, Python" "$expect_c" env COMPT_FREQUENCE_LIBRARY="$lib" python3 "$source/examples/top_words_ctypes.py"
if err=$(COMPT_FREQUENCE_LIBRARY="$lib" python3 "$source/examples/top_words_ctypes.py" "$tmp/missing" 2>&1); then
  echo "the Python example ran on a missing file"
  exit 1
fi
case $err in
  *"No such file or directory"*) ;;
  *) echo "the Python example's error: $err"; exit 1 ;;
esac

mkdir "$tmp/empty"
(cd "$tmp/empty" && "$prefix/bin/compt_frequence" </dev/null >/dev/null 2>&1) &&
  { echo "the installed program ran without its files"; exit 1; }
echo "install test passed (programs linked with the $( [ $shared = yes ] && echo shared || echo static) library)"
