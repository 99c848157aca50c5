#!/usr/bin/env bash
# A start in an empty home creates the folder, the log and the database; a broken database
# ends the start with status 1 and is left as it was.
set -euo pipefail
: "${TARNWIG_BIN:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The program sees an empty PATH folder: no provider tool and no gzip is reachable.
mkdir -p "$work/bin"

start() { # start <home> [args...]
  local home="$1"; shift
  env -i PATH="$work/bin" HOME="$home" APPDATA="$home/AppData" TERM=dumb "$TARNWIG_BIN" "$@"
}

# Version switch: prints the version and creates nothing.
mkdir -p "$work/v"
out="$(start "$work/v" version --more)"
[ "$out" = "v6.1.1" ] || fail "version printed '$out'"
[ -z "$(ls -A "$work/v")" ] || fail "version switch created files"

# Normal start with no terminal: every start step runs, then the UI cannot take a
# terminal, which is a TUI error (status 1) after "Starting TUI".
home="$work/h"
mkdir -p "$home"
set +e
start "$home" --help </dev/null >"$work/out" 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "start without a terminal gave status $rc: $(cat "$work/out")"
dir="$home/AppData/murvane/tarnwig"
[ -d "$dir" ] || fail "no configuration folder"
[ "$(stat -c %a "$dir/logs")" = 700 ] || fail "logs folder mode $(stat -c %a "$dir/logs")"
# The Azure command log may be there too: the provider checks start beside the UI.
log="$(ls "$dir"/logs/*.log | grep -v -- '-azure\.log$')"
[ -f "$log" ] || fail "no activity log: $(ls "$dir/logs")"
[ "$(stat -c %a "$log")" = 600 ] || fail "log mode $(stat -c %a "$log")"
grep -q '^\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\] Starting TUI$' "$log" || fail "no 'Starting TUI' in $(cat "$log")"
grep -q '\] TUI error: ' "$log" || fail "no 'TUI error' in $(cat "$log")"
tables="$(sqlite3 "$dir/tarnwig.db" "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")"
[ "$tables" = 10 ] || fail "$tables tables"
rows="$(sqlite3 "$dir/tarnwig.db" "SELECT count(*) FROM image_catalog")"
[ "$rows" = 64 ] || fail "$rows catalogue rows"

# A second start reseeds without duplicating rows.
start "$home" </dev/null >/dev/null 2>&1 || true
rows="$(sqlite3 "$dir/tarnwig.db" "SELECT count(*) FROM image_catalog")"
[ "$rows" = 64 ] || fail "$rows catalogue rows after a second start"

# A file that is not a database: status 1, the message, the file untouched.
home="$work/broken"
dir="$home/AppData/murvane/tarnwig"
mkdir -p "$dir"
printf 'my notes, not a database\n' >"$dir/tarnwig.db"
cp "$dir/tarnwig.db" "$work/before"
set +e
start "$home" >"$work/out" 2>&1
rc=$?
set -e
[ "$rc" = 1 ] || fail "broken database gave status $rc"
grep -q '^[0-9/]* [0-9:]* Failed to initialize database: ' "$work/out" || fail "message: $(cat "$work/out")"
cmp -s "$dir/tarnwig.db" "$work/before" || fail "the user's file was changed"
grep -q 'Failed to initialize database: ' "$dir"/logs/*.log || fail "the fatal line is not in the log"
echo ok
