#!/usr/bin/env bash
# The fake vultr-cli refuses what the v3 tool refuses, so the end-to-end tests catch an
# argument list the real tool would not take.
set -uo pipefail
fake="$TARNWIG_SOURCE_DIR/tests/fakes/vultr-cli"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" FAKE_VULTR_STATE="$work/state" FAKE_VULTR_FIXTURES="$TARNWIG_SOURCE_DIR/tests/fixtures/vultr"
mkdir -p "$HOME" "$FAKE_VULTR_STATE"
unset VULTR_API_KEY XDG_CONFIG_HOME
printf 'api-key: FAKEKEY0123456789\n' >"$HOME/.vultr-cli.yaml"
failed=0
# check <rc> <text expected in stdout+stderr> <args...>
check() {
  local want="$1" text="$2"; shift 2
  local out rc
  out="$("$fake" "$@" 2>&1)"; rc=$?
  if [ "$rc" != "$want" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: vultr-cli $* -> rc=$rc: $out"; failed=1
  fi
}
group="$("$fake" firewall group create --description t --output json | sed 's/.*"id": "\([^"]*\)".*/\1/')"
rule=(firewall rule create "$group" --protocol tcp --port 22)
check 0 '"firewall_rule"' "${rule[@]}" --subnet 0.0.0.0 --size 0 --ip-type v4
check 1 'unknown flag: --id' firewall rule create --id "$group" --protocol tcp --port 22 --subnet 0.0.0.0 --size 0 --ip-type v4
check 1 'required flag(s) "size" not set' "${rule[@]}" --subnet 0.0.0.0 --ip-type v4
check 1 'Invalid subnet.' "${rule[@]}" --subnet 0.0.0.0/0 --size 0 --ip-type v4
create=(instance create --label a --region ewr --plan vc2-1c-1gb --tags TARNWIG --output json)
check 0 '"default_password"' "${create[@]}" --os 2284
check 1 'invalid argument "Ubuntu" for "--os" flag' "${create[@]}" --os Ubuntu
check 1 'Invalid startup script.' "${create[@]}" --os 2284 --script-id /tmp/tarnwig-init-1.sh
check 1 'required flag(s) "region" not set' instance create --plan vc2-1c-1gb --os 2284
check 1 'Plan is not available in the selected region.' instance create --region ams --plan vdc-4c-16gb --os 2284
printf 'echo hi\n' >"$work/init.sh"
check 0 '"instance"' "${create[@]}" --os 2284 --userdata-file "$work/init.sh"
FAKE_VULTR_OLD=1 check 1 'unknown flag: --userdata-file' "${create[@]}" --os 2284 --userdata-file "$work/init.sh"
check 0 'Usage:' instance delete -h
check 1 'please provide an instance ID' instance delete
check 1 '"status":404' instance delete no-such-id
check 1 "set VULTR_API_KEY as an environment variable" instance list --config /dev/null
VULTR_API_KEY=wrong check 1 '"status":401' account info
FAKE_VULTR_FAIL_INSTANCE_LIST=503 check 1 'gave up after 4 attempts, last error: "{\"error\"' instance list
check 0 '"next": "c1"' instance list --output json --per-page 1
[ "$failed" = 0 ] && echo PASS
exit "$failed"
