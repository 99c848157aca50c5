#!/usr/bin/env bash
# A new user without any cloud tool: splash, the theme choice (light), the choice saved
# with mode 0600, the log-in message, and "q" ending with status 0 and "TUI exited" logged.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

home="$work/h"
settings "$home" ""
start "$home"
through_console "T A R N W I G"
wait_for "Choose your terminal color scheme:" 15
keys Right Enter
wait_for "TarnWig uses the official" 15
s="$(config "$home")/settings.json"
grep -q '"theme": "light"' "$s" || fail "theme not saved: $(cat "$s")"
grep -q '"skip_aws_install": true' "$s" || fail "other keys lost: $(cat "$s")"
[ "$(stat -c %a "$s")" = 600 ] || fail "settings mode $(stat -c %a "$s")"

pid="$(program_pid)"
echo "idle CPU on the log-in page over 10 s: $(cpu_ms_over "$pid" 10) ms"

keys q
wait_for "PROGRAM-ENDED status=0" 10
logged "$home" "TUI exited" || fail "no 'TUI exited' in the log"
echo PASS
