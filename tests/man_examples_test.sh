#!/usr/bin/env bash
# The EXAMPLES of a manual page, each typed in a fresh empty folder with the
# built programs first on PATH, print what the page shows. A line of an
# example that starts with "$ " is a command; the others are the output of
# the commands, all of the example's together, compared line by line with
# trailing blanks left out (a prompt without its line feed ends the output).
# The programs' ISO 8859-1 text is read as a terminal in that encoding shows
# it.
# Usage: man_examples_test.sh PAGE BIN_DIR
set -euo pipefail
page=$1
bin_dir=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# roff's escapes as a terminal shows them.
cat >"$tmp/render.sed" <<'SED'
s/\\-/-/g
s/\\&//g
s/\\\['e]/é/g
s/\\\[`e]/è/g
s/\\e/\\/g
SED
render() { sed -f "$tmp/render.sed"; }

# One file of commands and one of output per example.
awk -v dir="$tmp" '
  /^\.SH / { in_examples = ($0 == ".SH EXAMPLES") }
  in_examples && /^\.EX/ { n++; inside = 1; printf "" > (dir "/" n ".sh"); printf "" > (dir "/" n ".out"); next }
  in_examples && /^\.EE/ { inside = 0; next }
  inside && /^\$ / { print substr($0, 3) > (dir "/" n ".sh"); next }
  inside { print > (dir "/" n ".out") }
' "$page"

count=0
for script in "$tmp"/[0-9]*.sh; do
  example=${script%.sh}
  count=$((count + 1))
  render <"$script" >"$example.cmd"
  render <"$example.out" | sed 's/[[:blank:]]*$//' >"$example.expected"
  mkdir "$example.dir"
  (cd "$example.dir" && PATH="$bin_dir:$PATH" bash -e "$example.cmd" 2>&1 </dev/null) >"$example.raw" ||
    { echo "example $count of $page failed:"; cat "$example.cmd" "$example.raw"; exit 1; }
  # Trailing blanks, and a last line without its line feed, are not shown.
  { iconv -f ISO-8859-1 -t UTF-8 <"$example.raw"; [ -z "$(tail -c 1 "$example.raw")" ] || echo; } |
    sed 's/[[:blank:]]*$//' >"$example.got"
  if ! cmp -s "$example.expected" "$example.got"; then
    echo "example $count of $page: expected"
    cat "$example.expected"
    echo "got"
    cat "$example.got"
    exit 1
  fi
done
[ "$count" -gt 0 ] || { echo "no examples in $page"; exit 1; }
echo "$count examples of $page as shown"
