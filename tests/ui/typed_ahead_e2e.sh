#!/usr/bin/env bash
# Keys the user did not press after a question showed answer nothing: one write of "d" and a
# line end (keys typed ahead, an unmarked two-line paste) opens the delete question but does
# not answer it, and "p" with a line end likewise; a real Enter afterwards does. The UI asks
# for bracketed paste: a marked paste on the dashboard is no keys, in the wizard's BOX it is
# text, and the marking is on again after a stop and continue and off once the program ended.
# A paste whose end never comes ends after a silence, an end marker inside a paste answers no
# question, and a bad byte or a character cut between writes loses no other input.
# On a slow link, keys that land while a question is still being drawn answer nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/hcloud_lib.sh"

write() { tmux -L "$sock" send-keys -t main -l -- "$1"; }  # one write to the terminal
raw() { tmux -L "$sock" send-keys -t main -H "$@"; }        # one write of these bytes (hex)
paste() { tmux -L "$sock" set-buffer -- "$1"; tmux -L "$sock" paste-buffer -p -t main; }
# Nothing reaches the tool for a while: a wrong answer would have run it by then.
never_called() { sleep 1.5; [ "$(count "$1")" = 0 ] || fail "'$1' ran without a key pressed after the question"; }

run typed-ahead
through_console "Boxes: 3"
# Row 1 is the stopped db-1, row 3 web-1.
keys Down
write $'p\r'
wait_for "Do you want to Start db-1?"
never_called "server poweron db-1"
keys Escape
wait_gone "Do you want to Start"
keys Down Down
write $'d\r'
wait_for "Are you sure you want to NUKE (delete) web-1?"
never_called "server delete web-1"
keys Enter
wait_for "Boxes: 2" 15
[ "$(count "server delete web-1")" = 1 ] || fail "the Enter after the question did not delete"

# A marked paste of the same on the dashboard is no keys at all (db-1 selected again).
keys Up Up Up Up Down
sleep 0.3
paste $'d\r'
paste $'p\r'
sleep 1
screen | grep -qF "Are you sure" && fail "a paste opened the delete question"
screen | grep -qF "Do you want to" && fail "a paste opened the power question"

# A paste whose end marker never comes is over after a short silence: the keys after it
# act again (they were all taken as pasted text for good).
raw 1b 5b 32 30 30 7e 61 62
sleep 0.8
keys d
wait_for "Are you sure you want to NUKE (delete) db-1?" 5
# The clipboard held an end marker and a line end (the terminal passes them on): what
# follows that marker is still the paste, no answer to the question.
raw 1b 5b 32 30 30 7e 78 1b 5b 32 30 31 7e 0d 1b 5b 32 30 31 7e
never_called "server delete db-1"
screen | grep -qF "Are you sure you want to NUKE (delete) db-1?" || fail "a paste closed the delete question"
keys Escape
wait_gone "Are you sure"
# A byte that is not UTF-8 goes alone: the "?" after it still opens the help.
raw ff 3f
wait_for "Navigate lists" 5
keys Escape
wait_gone "Navigate lists"

# Stopped from outside where nobody can continue it (an orphaned group discards the stop):
# the UI stays, its marking on.
kill -TSTP "$(program_pid)"
sleep 0.5
wait_for "Boxes: 2"
paste $'d\r'
sleep 1
screen | grep -qF "Are you sure" && fail "after a discarded stop a paste opened the delete question"

# In the wizard's BOX field a paste is text; its line end moves nowhere.
keys r
wait_for "RENT-A-BOX"
# Unmarked, the line end would move on and "q" there would quit.
paste $'-x\rq'
wait_for "my-box-x q"
# A bad byte in a paste goes alone, and a character cut between two writes is joined.
paste "$(printf 'A\xffBCD')"
wait_for "my-box-x qABCD"
raw 41 c3
sleep 0.05
raw a9 42 43 44
wait_for "my-box-x qABCDAéBCD"
keys Escape
wait_gone "RENT-A-BOX"
keys q
wait_for "PROGRAM-ENDED status=0" 10
# Given back: a paste now reaches the shell's terminal unmarked (the echo would show the marker).
paste "after-quit"
wait_for "after-quit"
screen | grep -qF "200~" && fail "bracketed paste still on after the program ended"

# Stopped in a shell with job control and brought back with fg (the shell turns the marking
# off for its prompt and again when it runs fg): the UI takes the terminal back with it on.
home="$work/stopped"
state="$home/hcloud-state"
calls="$home/hcloud.log"
mkdir -p "$state"
settings "$home" dark
start_shell "$pane_cols" "$pane_rows"
keys "PATH='$bin' HOME='$home' APPDATA='$home/AppData' TERM=xterm-256color LANG=C.UTF-8 FAKE_HCLOUD_FIXTURES='$fixtures' FAKE_HCLOUD_STATE='$state' FAKE_HCLOUD_LOG='$calls' '$TARNWIG_BIN'" Enter
through_console "Boxes: 3"
program="$(program_pid)"
kill -TSTP "$program"
wait_for "Stopped"
keys "fg" Enter
wait_for "Boxes: 3"
keys Down
sleep 0.3
paste $'d\r'
sleep 1
screen | grep -qF "Are you sure" && fail "after a stop and fg a paste opened the delete question"
[ "$(count "server delete web-1")" = 0 ] || fail "a paste deleted a box"
keys q
deadline=$((SECONDS + 10))
while kill -0 "$program" 2>/dev/null; do [ "$SECONDS" -lt "$deadline" ] || fail "q did not end the program"; sleep 0.1; done
check_sane_terminal "the stopped UI quit"

# On a slow link the question takes a while to reach the terminal: strace holds each of the
# program's writes to it 40 ms. A key and the keys after it in two writes (two tmux calls,
# a few ms apart) then land after the question opened but before it is drawn: they answer
# nothing, round after round; the same keys once it shows do. "s" and a line end in one
# write run no ssh.
slow_link() { # slow_link <command...>: runs it with the program's terminal writes held
  strace -qq -o /dev/null -e trace=write -P "$tty" -e inject=write:delay_enter=40000 -p "$(program_pid)" &
  local st=$!
  sleep 0.5
  "$@"
  sleep 1.5
  kill "$st"
  wait "$st" 2>/dev/null || true
}
split_rounds() { # split_rounds <question> <first keys> <keys behind>: three rounds, each closed by Escape
  local i
  for i in 1 2 3; do
    slow_link eval "keys $2; keys $3"
    wait_for "$1"
    keys Escape
    wait_gone "$1"
  done
}
command -v strace >/dev/null || fail "strace missing"
use_fake ssh
run split FAKE_SSH_LOG="$work/split/ssh-args"
through_console "Boxes: 3"
tty="$(tmux -L "$sock" display -p -t main '#{pane_tty}')"
keys Down
sleep 0.3
split_rounds "Do you want to Start db-1?" "-l p" "Enter"
keys Down Down
sleep 0.3
split_rounds "Are you sure you want to NUKE (delete) web-1?" "-l d" "Enter"
write $'s\r'
wait_for "Connect to web-1?"
sleep 1
[ ! -e "$work/split/ssh-args" ] || fail "ssh ran without a key pressed after the question"
keys Escape
wait_gone "Connect to web-1?"
keys o
wait_for "MARKET"
wait_for "cx22" 30
sleep 0.5
split_rounds " from hetzner " "Enter" "Tab Tab Tab Enter"
sleep 1
for call in "server poweron db-1" "server delete web-1"; do
  [ "$(count "$call")" = 0 ] || fail "'$call' ran without a key pressed after its question"
done
grep -q "^server create" "$calls" && fail "a quick rental was sent without a key pressed after its form showed"
# The same keys with the question in sight answer it.
keys Escape
wait_gone "MARKET"
keys -l d
wait_for "Are you sure you want to NUKE (delete) web-1?"
keys Enter
wait_for "Boxes: 2" 15
[ "$(count "server delete web-1")" = 1 ] || fail "the Enter after the question did not delete"
keys q
wait_for "PROGRAM-ENDED status=0" 10

# Ended by a signal: the marking is off too.
run terminated
through_console "Boxes: 3"
kill -TERM "$(program_pid)"
wait_for "PROGRAM-ENDED status=" 10
paste "after-term"
wait_for "after-term"
screen | grep -qF "200~" && fail "bracketed paste still on after SIGTERM"
echo PASS
