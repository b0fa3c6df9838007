#!/usr/bin/env bash
# The programs behind whole-process figures load no shared library beyond the
# C and C++ runtimes (and the sanitizers' in an ASan build): loading the
# launcher's others would be timed as the work.
#   check_links.sh PROGRAM...
set -euo pipefail
status=0
for p in "$@"; do
  needed=$(readelf -d "$p" | sed -n 's/.*Shared library: \[\(.*\)\]$/\1/p')
  [ -n "$needed" ] || { echo "$p: no dynamic section read" >&2; status=1; continue; }
  extra=$(grep -v -E '^(libstdc\+\+|libgcc_s|libc|libm|libasan|libubsan)\.so' <<<"$needed" || true)
  if [ -n "$extra" ]; then
    echo "$p loads" $extra >&2
    status=1
  fi
done
exit $status
