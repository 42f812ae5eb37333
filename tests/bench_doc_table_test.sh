#!/usr/bin/env bash
# scripts/bench-doc-table, as make bench runs it: the table replaces what lies between its markers
# and nothing else; a document whose markers are missing, repeated or out of order, or an empty
# table, is refused with a message and status 1, the document left byte for byte as it was.
set -euo pipefail
script="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
begin='<!-- memory-table:begin -->'
end='<!-- memory-table:end -->'
printf '| a | b |\n|---|---|\n| 1 | 2 |\n' >"$work/table.md"

printf 'before\n%s\n| old |\n%s\nafter\n' "$begin" "$end" >"$work/doc.md"
python3 "$script" "$work/doc.md" memory-table "$work/table.md" >/dev/null
printf 'before\n%s\n| a | b |\n|---|---|\n| 1 | 2 |\n%s\nafter\n' "$begin" "$end" >"$work/expected.md"
cmp -s "$work/doc.md" "$work/expected.md" || { diff "$work/expected.md" "$work/doc.md"; exit 1; }
# A second run finds the table in place.
python3 "$script" "$work/doc.md" memory-table "$work/table.md" | grep -q unchanged

# document text | table file | what the message says
refused=(
  "no markers\n|table.md|once each and in that order (found 0 and 0)"
  "$begin\nonly the start\n|table.md|(found 1 and 0)"
  "$end\n$begin\n|table.md|(found 1 and 1)"
  "$begin\n$end\n$begin\n$end\n|table.md|(found 2 and 2)"
  "$begin\n$end\n|empty.md|is empty"
  "$begin\n$end\n|missing.md|cannot read the table"
)
: >"$work/empty.md"
for case in "${refused[@]}"; do
  IFS='|' read -r text table message <<<"$case"
  printf "$text" >"$work/refused.md"
  cp "$work/refused.md" "$work/refused.before"
  status=0
  python3 "$script" "$work/refused.md" memory-table "$work/$table" 2>"$work/err" >/dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "\"$text\" with $table: status $status"; exit 1; }
  grep -qF -- "$message" "$work/err" || { echo "\"$text\" with $table:"; cat "$work/err"; exit 1; }
  cmp -s "$work/refused.md" "$work/refused.before" || { echo "\"$text\": the document changed"; exit 1; }
done
