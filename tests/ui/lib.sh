# Shared by the terminal end-to-end tests: a temporary home, a PATH of the test's own
# (fakes plus links to the few system tools they need), one tmux server on its own socket
# with the session "main": the program alone (start) or a clean shell to type into
# (start_shell).
: "${TARNWIG_BIN:?}" "${TARNWIG_SOURCE_DIR:?}"
command -v tmux >/dev/null || { echo "tmux missing: skipped"; exit 0; }

work="$(mktemp -d)"
sock_base="tarnwig-ui-$$-$RANDOM"
sock_n=0
sock="$sock_base-0"
# The program may still be writing its log while the pane dies: retry the removal.
cleanup() {
  local i
  for ((i = 0; i <= sock_n; i++)); do tmux -L "$sock_base-$i" kill-server 2>/dev/null || true; done
  for i in $(seq 1 50); do rm -rf "$work" 2>/dev/null && return 0; sleep 0.1; done
  return 0
}
trap cleanup EXIT

bin="$work/bin"
mkdir -p "$bin"
for t in bash sh sed tr dirname grep cat sleep cp; do ln -s "$(command -v "$t")" "$bin/$t"; done
# use_fake <tool>: the fake of tests/fakes/ on that PATH, with the library the fakes source.
use_fake() {
  cp "$TARNWIG_SOURCE_DIR/tests/fakes/$1" "$TARNWIG_SOURCE_DIR/tests/fakes/lib.sh" "$bin/"
  chmod +x "$bin/$1"
}

# Pane size and how many lines of history screen() reads (a test may set them first).
pane_rows="${pane_rows:-45}"
pane_cols="${pane_cols:-120}"
history_lines="${history_lines:-0}"
screen() { tmux -L "$sock" capture-pane -p -J -S "-$history_lines" -t main; }
# A test may define on_fail to show more (such as the activity log) after the screen.
fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  screen >&2 || true
  if declare -F on_fail >/dev/null; then on_fail >&2 || true; fi
  exit 1
}
# How long wait_for and wait_gone wait by default (a test may set it first).
wait_seconds="${wait_seconds:-20}"
wait_for() { # wait_for <fixed text> [seconds]
  local deadline=$((SECONDS + ${2:-$wait_seconds}))
  until screen | grep -qF -- "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for '$1'"
    sleep 0.1
  done
}
wait_gone() { # wait_gone <fixed text> [seconds]
  local deadline=$((SECONDS + ${2:-$wait_seconds}))
  while screen | grep -qF -- "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for '$1' to go"
    sleep 0.1
  done
}
keys() { tmux -L "$sock" send-keys -t main "$@"; }
answer() { tmux -L "$sock" send-keys -t main -l -- "$1"; tmux -L "$sock" send-keys -t main Enter; }

# A fresh server per run: a new session must never reach one that is still going down.
next_server() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  sock_n=$((sock_n + 1))
  sock="$sock_base-$sock_n"
}
# start <home> [VAR=value...]: tarnwig alone in a clean environment.
start() {
  local home="$1"; shift
  next_server
  mkdir -p "$home"
  tmux -L "$sock" new-session -d -s main -x "$pane_cols" -y "$pane_rows" \
    "/usr/bin/env -i PATH='$bin' HOME='$home' APPDATA='$home/AppData' TERM=xterm-256color LANG=C.UTF-8 $* '$TARNWIG_BIN'; echo \"PROGRAM-ENDED status=\$?\"; sleep 60"
}
# start_shell <columns> <rows> [VAR=value...]: a clean bash at its prompt "$ ".
start_shell() {
  local cols="$1" rows="$2"; shift 2
  next_server
  tmux -L "$sock" new-session -d -s main -x "$cols" -y "$rows" \
    "env -i PATH=/usr/bin:/bin HOME='$work' TERM=xterm-256color LANG=C.UTF-8 PS1='$ ' $* bash --norc --noprofile"
  wait_for '$'
}
# In the shell of start_shell: the terminal has line editing and echo again after <what>.
check_sane_terminal() {
  keys "stty -a > '$work/stty.txt'; echo stty-done-$1" Enter
  wait_for "stty-done-$1"
  grep -qE '(^|[[:space:]])icanon' "$work/stty.txt" || fail "icanon off after $1"
  grep -qE '(^|[[:space:]])echo([[:space:]]|$)' "$work/stty.txt" || fail "echo off after $1"
}
config() { echo "$1/AppData/murvane/tarnwig"; }
# settings <home> <theme>: the install questions off, the theme as given.
settings() {
  local dir; dir="$(config "$1")"
  mkdir -p "$dir"
  printf '{\n  "skip_azure_install": true,\n  "skip_gcloud_install": true,\n  "skip_hcloud_install": true,\n  "skip_aws_install": true,\n  "skip_vultr_install": true,\n  "theme": "%s"\n}' "$2" >"$dir/settings.json"
}
# Answers the console's remaining questions with "n" until the terminal UI shows text.
pane_echo() { stty -F "$(tmux -L "$sock" display -p -t main '#{pane_tty}')" -a | grep -qE '(^|[[:space:]])echo([[:space:]]|$)'; }
last_line() { screen | grep -v '^$' | tail -1; }
screen_count() { screen | grep -cF -- "$1" || true; }  # screen_count <fixed text>: the screen lines that hold it
# signed_in <home>: a fresh home, dark look, with the fake hcloud's and vultr-cli's state
# folders and vultr-cli's key file.
signed_in() {
  mkdir -p "$1/hcloud-state" "$1/vultr-state"
  settings "$1" dark
  printf 'api-key: FAKEKEY0123456789\n' >"$1/.vultr-cli.yaml"
  chmod 600 "$1/.vultr-cli.yaml"
}
through_console() { # through_console <text of the UI to wait for>
  local deadline=$((SECONDS + 40)) out
  while :; do
    out="$(screen)"
    grep -qF -- "$1" <<<"$out" && return 0
    if grep -qE '\[Y/N\]: *$|\[N\]o: *$' <<<"$(grep -v '^$' <<<"$out" | tail -1)"; then answer n; sleep 0.3; fi
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for '$1'"
    sleep 0.1
  done
}
program_pid() { ps -o pid= --ppid "$(tmux -L "$sock" display -p -t main '#{pane_pid}')" | head -1 | tr -d ' '; }
# CPU time (ms) the program used over <seconds>.
cpu_ms_over() {
  local pid="$1" a b
  a="$(awk '{print $14+$15}' "/proc/$pid/stat")"
  sleep "$2"
  b="$(awk '{print $14+$15}' "/proc/$pid/stat")"
  echo $(( (b - a) * 1000 / $(getconf CLK_TCK) ))
}
# The activity logs of a home, one a day: a test that runs past midnight writes to two.
log_files() { ls "$(config "$1")"/logs/*.log 2>/dev/null | grep -v -- '-tui-debug\|-azure'; }
# logged <home> <grep options and pattern>: whether the activity log has it (/dev/null: no file yet).
logged() { local h="$1"; shift; grep -q "$@" /dev/null $(log_files "$h"); }
# The activity log is written by its own thread: an entry lands a moment after the screen moves on.
wait_logged() { # wait_logged <fixed text> [seconds]; the program's home is $home
  local deadline=$((SECONDS + ${2:-$wait_seconds}))
  until logged "$home" -F -- "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "activity log lacks '$1'"
    sleep 0.1
  done
}
# A test that sets $mark (NAME=value, in the program's environment) finds what it started:
# marked lists the processes carrying it (pid and command line), but for $program (the
# program itself while it runs) when set.
marked() {
  local f
  for f in $(grep -lsxzF -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    f="${f%/environ}"
    [ "${f#/proc/}" = "${program:-}" ] || echo "${f#/proc/} $({ tr '\0' ' ' <"$f/cmdline"; } 2>/dev/null)"
  done
}
left() { marked | grep -c . || true; }
wait_none_left() { # wait_none_left <what>: within 5 s nothing carries the mark
  local deadline=$((SECONDS + 5))
  until [ "$(left)" = 0 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$1: processes left: $(marked)"
    sleep 0.1
  done
}
