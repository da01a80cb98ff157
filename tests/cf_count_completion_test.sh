#!/usr/bin/env bash
# The bash completion of cf-count: each case a command line and the words
# offered for its last word, and the options offered the same as --help's.
# Usage: cf_count_completion_test.sh COMPLETION_FILE CF_COUNT
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
cf_count=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch book.txt stop.txt other.md
failures=0

# offered WORD... : what the completion offers for the last word, sorted,
# on one line.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _cf_count
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check() {  # expected word...
    local expected=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $* -> '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}

check "--format=" cf-count --fo
check "--merge --min-count=" cf-count --m
check "--sort= --stop-words= --summary" cf-count --s
check "csv" cf-count --format=c
check "json jsonl" cf-count --format j
check "json jsonl" cf-count --format = j
check "csv json jsonl plain tsv" cf-count --format =
check "word" cf-count --sort=w
check "count first word" cf-count --sort ""
check "ascii" cf-count --words=a
check "ascii boundaries unicode" cf-count --words ""
check "1 1-2 1-3" cf-count --ngrams=1
check "2 2-3" cf-count -g 2
check "--words=" cf-count --w
check "stop.txt" cf-count -s st
check "stop.txt" cf-count --stop-words=st
check "book.txt" cf-count --output b
check "" cf-count -n ""
check "" cf-count --jobs=
check "--jobs=" cf-count --jo
check "" cf-count --min-count=
check "book.txt other.md stop.txt" cf-count --merge ""
check "other.md" cf-count -n 3 o
check "--files0-from= --format=" cf-count --f
check "other.md" cf-count --files0-from=o
check "book.txt" cf-count --files0-from b

# Every long option of --help is offered, and nothing else.
from_help=$("$cf_count" --help | grep -o -- '--[a-z][a-z0-9-]*=\?' | sort -u | tr '\n' ' ' | sed 's/ $//')
offered_all=$(offered cf-count -- | tr ' ' '\n' | grep -- '^--' | sort -u | tr '\n' ' ' | sed 's/ $//')
if [ "$from_help" != "$offered_all" ]; then
    echo "FAIL: --help has '$from_help', the completion offers '$offered_all'"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "completion: all cases pass"
exit "$failures"
