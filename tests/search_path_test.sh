#!/usr/bin/env bash
# No built binary has the dynamic loader look for libraries in the working
# directory, as an empty entry of its search path (RPATH or RUNPATH) does.
# Usage: search_path_test.sh BINARY...
set -euo pipefail
status=0
for binary in "$@"; do
  while IFS= read -r path; do
    case ":$path:" in
      *::*) echo "$binary: a search path with an empty entry: [$path]"; status=1 ;;
    esac
  done < <(readelf -d "$binary" | sed -nE 's/.*\((RPATH|RUNPATH)\).*\[(.*)\]$/\2/p')
done
exit $status
