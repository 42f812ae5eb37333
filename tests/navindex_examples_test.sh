#!/usr/bin/env bash
# The example commands of README.md and docs/CLI.md, run as they stand against the embedded
# reference service: each must end with the status its "# exit N" comment gives (0 without
# one). Examples that name a service of their own (index.example) cannot run here and are left
# out; so are those of an installed navindex (/opt/...).
set -euo pipefail
program=$1
root=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
navindex() { "$program" "$@"; }

passed=0
failed=0
for doc in "$root/README.md" "$root/docs/CLI.md"; do
  command=
  while IFS= read -r line; do
    if [ -n "$command" ]; then
      command+=" ${line#"${line%%[! ]*}"}"
    else
      case $line in
        "    navindex "*) command=${line#    } ;;
        *) continue ;;
      esac
    fi
    case $command in *\\) command=${command%\\}; continue ;; esac
    expected=0
    case $command in *"# exit "*) expected=${command##*# exit }; command=${command%%# exit*} ;; esac
    case $command in *index.example*) command=; continue ;; esac
    status=0
    (eval "$command") >out 2>err </dev/null || status=$?
    if [ "$status" -eq "$expected" ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "${doc#"$root"/}: exit $status, not $expected: $command"
      cat err
    fi
    command=
  done <"$doc"
done
echo "examples: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
