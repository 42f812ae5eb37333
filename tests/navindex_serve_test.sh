#!/usr/bin/env bash
# `navindex serve` as a user runs it: it prints its address and roots, and stops on SIGTERM with
# status 0; a bad data file is refused with a message and status 65; a file without the attributes
# the library's filter needs is served with a warning.
set -euo pipefail
navindex="$1"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

"$navindex" serve --synthetic 2000 --seed 3 >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  grep -q '^root ' "$work/out" && break
  sleep 0.1
done
grep -Eq '^listening on http://127\.0\.0\.1:[0-9]+$' "$work/out" || { cat "$work/out" "$work/err"; exit 1; }
grep -Eq '^root SYNTH\.ROOT: [0-9]+ occurrences$' "$work/out" || { cat "$work/out"; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "serve ended with $status"; exit 1; }
grep -q '^stopped$' "$work/out"

printf '{"references": [], "roots": [{"physicalid": "NONE"}]}' >"$work/bad.json"
status=0
"$navindex" serve --data "$work/bad.json" >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 65 ] || { echo "a bad file gave status $status"; exit 1; }
grep -q 'bad.json: roots\[0\] (NONE): physicalid: no reference "NONE"' "$work/err" || { cat "$work/err"; exit 1; }

# References without what the library's filter needs are served, with a warning.
printf '{"references": [{"physicalid": "A", "type": "ProductReference"}], "roots": [{"physicalid": "A"}]}' >"$work/bare.json"
"$navindex" serve --data "$work/bare.json" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  grep -q '^root ' "$work/out" && break
  sleep 0.1
done
grep -q '^root A: 1 occurrences$' "$work/out" || { cat "$work/out" "$work/err"; exit 1; }
grep -qx 'navindex serve: warning: 1 reference has no typecode or rx4n:globaltype (A): the filter the library sends leaves it out' "$work/err" || { cat "$work/err"; exit 1; }
kill -TERM "$pid"
wait "$pid"
echo "navindex serve: ok"
