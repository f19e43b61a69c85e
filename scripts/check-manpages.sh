#!/usr/bin/env bash
# Checks the manual pages in man/: mandoc finds no warning or error in them,
# each renders, and each names every long option and DUOLIN_ variable its
# program's --help lists.
#
#   scripts/check-manpages.sh BUILD_DIR
#
# mandoc's style notes are not failures: "referenced manual not found" for a
# page's siblings is all they say until the pages are installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check-manpages.sh BUILD_DIR}
status=0
for page in "$here"/man/*.1; do
  name=$(basename "$page" .1)
  if ! mandoc -Tlint -W warning "$page"; then
    echo "check-manpages: $name.1 has mandoc warnings" >&2
    status=1
  fi
  text=$(mandoc -Tutf8 "$page" | sed 's/.\x08//g')
  if [ "$(wc -l <<<"$text")" -lt 20 ]; then
    echo "check-manpages: $name.1 renders to almost nothing" >&2
    status=1
  fi
  program="$build/$name"
  [ -x "$program" ] || { echo "check-manpages: no program $program" >&2; status=1; continue; }
  for option in $("$program" --help | grep -oE -- '--[a-z][a-z-]*|DUOLIN_[A-Z_]+' | sort -u); do
    if ! grep -qF -- "$option" <<<"$text"; then
      echo "check-manpages: $name.1 does not name $option (in $name --help)" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "check-manpages: $(ls "$here"/man/*.1 | wc -l) pages clean"
exit $status
