#!/usr/bin/env bash
# The shared library exports its public interface and nothing else: the
# functions that compt_frequence.h marks, and the Calculator class.
# Usage: exported_symbols_test.sh LIBRARY INCLUDE_DIR
set -euo pipefail
library=$1
include=$2

expected=$( {
  sed -nE 's/^COMPT_FREQUENCE_API .*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' "$include/compt_frequence.h"
  printf 'Calculator::%s\n' Calculator add mul div get_last_result
} | sort -u)
# C++ names lose their parameter lists; the constructor's variants fold.
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | c++filt | sed 's/(.*//' | sort -u)

if [ "$exported" != "$expected" ]; then
  echo "exported but not in the interface:"
  comm -13 <(echo "$expected") <(echo "$exported")
  echo "in the interface but not exported:"
  comm -23 <(echo "$expected") <(echo "$exported")
  exit 1
fi
echo "exports: $(echo "$exported" | wc -l) names, all of the interface"
