# Switches shared by the fake provider tools. A fake sets FAKE_TOOL (its name as it prints
# it) and FAKE_PREFIX (the prefix of its variables, e.g. FAKE_HCLOUD), sources this file
# and calls fake_start "$@" before it answers:
#   <prefix>_LOG                 each argument list, joined by blanks, is appended as one line
#   <prefix>_STDERR_NOISE=1      a warning on stderr first
#   <prefix>_HANG=1              never answers
#   <prefix>_HANG_<WORD1>_<WORD2>=1  the command of those two first words never answers
#   <prefix>_SLOW_<WORD1>_<WORD2>=S  the command of those two (or, with _<WORD3>, three)
#                                first words answers after S seconds
#   <prefix>_FAIL_<WORD1>_<WORD2>=1  fails the command of those two first words, e.g.
#                                FAKE_HCLOUD_FAIL_SERVER_LIST=1 (upper case, "-" as "_")
#   <prefix>_NOISE_BYTES=N       a failure writes N bytes of noise on stderr before its message

fake_start() {
  local log="${FAKE_PREFIX}_LOG" noise="${FAKE_PREFIX}_STDERR_NOISE" hang="${FAKE_PREFIX}_HANG"
  [ -n "${!log:-}" ] && printf '%s\n' "$*" >>"${!log}"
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
