#!/usr/bin/env bash
# Runs quillo-cli on every kept input and compares with the kept output, byte for byte.
# Usage: cli_golden.sh QUILLO_CLI [--update]   (--update rewrites the kept outputs)
set -euo pipefail
cli=$1
update=${2:-}
dir=$(dirname "$0")/cli_golden
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0
for input in "$dir"/*.json; do
  name=$(basename "$input" .json)
  command=${name%%-*}
  runs=("$command")
  case $command in receipt|kot) runs+=("$command --text") ;; esac
  for run in "${runs[@]}"; do
    suffix=.out
    [[ $run == *--text ]] && suffix=.txt
    # shellcheck disable=SC2086
    "$cli" $run <"$input" >"$out/$name$suffix"
    if [[ $update == --update ]]; then
      cp "$out/$name$suffix" "$dir/$name$suffix"
    elif ! cmp -s "$out/$name$suffix" "$dir/$name$suffix"; then
      echo "quillo-cli $run < $name.json differs from $name$suffix" >&2
      diff <(od -c "$dir/$name$suffix") <(od -c "$out/$name$suffix") | head -20 >&2 || true
      failed=1
    fi
  done
done
exit $failed
