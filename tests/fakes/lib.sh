# Switches shared by the fake provider tools. A fake sets FAKE_TOOL (its name as it prints
# it) and FAKE_PREFIX (the prefix of its variables, e.g. FAKE_HCLOUD), sources this file
# and calls fake_start "$@" before it answers:
#   <prefix>_LOG                 each argument list, joined by blanks, is appended as one line
#   <prefix>_STDERR_NOISE=1      a warning on stderr first
#   <prefix>_HANG=1              never answers
#   <prefix>_HANG_<WORD1>_<WORD2>=1  the command of those two first words never answers
#   <prefix>_SLOW_<WORD1>_<WORD2>=S  the command of those two (or, with _<WORD3>, three)
#                                first words answers after S seconds
#   <prefix>_LATE_<WORD1>_<WORD2>=S  the command of those two first words reads (and
#                                changes) at once but answers S seconds later, as a slow
#                                cloud API does
#   <prefix>_FAIL_<WORD1>_<WORD2>=1  fails the command of those two first words, e.g.
#                                FAKE_HCLOUD_FAIL_SERVER_LIST=1 (upper case, "-" as "_")
#   <prefix>_NOISE_BYTES=N       a failure writes N bytes of noise on stderr before its message
#   <prefix>_LAUNCHER=1          runs as the child of a launcher script (itself), as some
#                                installed tools do; the launcher waits for it
#   <prefix>_LINGER=1            leaves a process behind that holds the output open
#   <prefix>_TTY_PROMPT_<WORD1>_<WORD2>=1  that command first asks for an MFA code on the
#                                terminal (/dev/tty), as a tool with a role profile does; with
#                                no terminal it fails
#   <prefix>_TTY_SECRET=1        that question is read with the terminal's echo off (needs stty)
#   <prefix>_TTY_ANSWERS=<file>  the answer it got is appended there, one line each
#   <prefix>_TTY_QUIET=1         that prompt reads with the terminal's echo off, as one for a
#                                password does
#   <prefix>_DEAF=1              ignores SIGHUP, SIGINT and SIGTERM (only SIGKILL ends it), and
#                                so does what it starts

fake_start() {
  local deaf="${FAKE_PREFIX}_DEAF"
  [ "${!deaf:-}" = 1 ] && trap '' HUP INT TERM
  local late; late="$(fake_switch LATE "${1:-}" "${2:-}")"
  if [[ "$late" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] && [ -n "${!late:-}" ]; then
    local after="${!late}" out rc=0
    export "$late="
    out="$("$0" "$@")" || rc=$?
    sleep "$after"
    [ -z "$out" ] || printf '%s\n' "$out"
    exit "$rc"
  fi
  local launcher="${FAKE_PREFIX}_LAUNCHER"
  if [ "${!launcher:-}" = 1 ]; then
    export "$launcher=0"
    "$0" "$@"
    exit $?
  fi
  local log="${FAKE_PREFIX}_LOG" noise="${FAKE_PREFIX}_STDERR_NOISE" hang="${FAKE_PREFIX}_HANG"
  local linger="${FAKE_PREFIX}_LINGER"
  [ -n "${!log:-}" ] && printf '%s\n' "$*" >>"${!log}"
  [ "${!linger:-}" = 1 ] && { sleep 3600 & }
  local prompt; prompt="$(fake_switch TTY_PROMPT "${1:-}" "${2:-}")"
  if [ "${!prompt:-}" = 1 ]; then
    if { exec 3<>/dev/tty; } 2>/dev/null; then
      local secret="${FAKE_PREFIX}_TTY_SECRET" answers="${FAKE_PREFIX}_TTY_ANSWERS" code=""
      # As a password prompt does: echo off before the question, back on after the answer.
      [ "${!secret:-}" = 1 ] && stty -echo <&3
      printf 'Enter MFA code for arn:aws:iam::123456789012:mfa/tester: ' >&3
      local quiet="${FAKE_PREFIX}_TTY_QUIET"
      if [ "${!quiet:-}" = 1 ]; then read -rs code <&3 || true; else read -r code <&3 || true; fi
      [ "${!secret:-}" = 1 ] && { stty echo <&3; printf '\n' >&3; }
      [ -n "${!answers:-}" ] && printf '%s\n' "$code" >>"${!answers}"
      exec 3>&-
    else
      echo "$FAKE_TOOL: cannot ask for the MFA code: no terminal" >&2
      exit 255
    fi
  fi
  [ "${!noise:-}" = 1 ] && echo "$FAKE_TOOL: warning: a newer version is available" >&2
  [ "${!hang:-}" = 1 ] && exec sleep 3600
  local one; one="$(fake_switch HANG "${1:-}" "${2:-}")"
  [ "${!one:-}" = 1 ] && exec sleep 3600
  local slow
  for slow in "$(fake_switch SLOW "${1:-}" "${2:-}")" "$(fake_switch SLOW "${1:-}" "${2:-}" "${3:-}")"; do
    [[ "$slow" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] && [ -n "${!slow:-}" ] && sleep "${!slow}"
  done
  fake_fail_if "$(fake_switch FAIL "${1:-}" "${2:-}")" "${1:-} ${2:-}"
}

# The switch name <prefix>_<words joined by "_">, upper case, "-" as "_".
fake_switch() {
  local IFS=_
  printf '%s_%s' "$FAKE_PREFIX" "$(printf '%s' "$*" | tr 'a-z-' 'A-Z_')"
}

# Fails the call with "<tool>: <what> failed (fake)" when the switch named $1 is 1.
fake_fail_if() {
  [ "${!1:-}" = 1 ] || return 0
  local noise="${FAKE_PREFIX}_NOISE_BYTES"
  [ -n "${!noise:-}" ] && head -c "${!noise}" /dev/zero | tr '\0' 'x' >&2
  echo "$FAKE_TOOL: $2 failed (fake)" >&2
  exit 1
}
