#!/usr/bin/env bash
# Installs the Debian packages tarnwig needs to build and test; quick when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libcurl4-openssl-dev
  libre2-dev zlib1g-dev libfmt-dev libncurses-dev
  googletest libgmock-dev libbenchmark-dev
  tmux openssh-client gzip sqlite3 clang-format strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO=(sudo)
else
  echo "Cannot install packages (not root and no sudo). Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another install (an unattended upgrade, a second terminal) may hold dpkg's lock: wait
# for it instead of failing at once.
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600)
if ! "${APT[@]}" install -y --no-install-recommends "${missing[@]}"; then
  "${APT[@]}" update
  if ! "${APT[@]}" install -y --no-install-recommends "${missing[@]}"; then
    echo "Package installation failed. Run:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi
