// The six built-in presets. Every script is meant for a fresh Debian or Ubuntu box and
// runs as root from the provider's first-boot hook, with no one to answer a prompt.
#include <string>
#include <string_view>
#include <vector>

#include "internal/scripts/presets_internal.hpp"

namespace tarnwig::scripts {
namespace {

// Shared start of every non-empty script: the once-only marker (some providers run the
// start-up script at every boot, and a second run would undo the user's changes), the
// check for apt-get, and apt helpers that wait for the package lock at first boot.
std::string prologue(std::string_view id, std::string_view title, std::string_view markerDir) {
  // Built by appending, so the order below is the script's order: shebang, strict mode, marker
  // check, apt check, then the apt helpers.
  std::string s;
  s += "#!/bin/bash\n";
  // With set -e any failing command ends the script before the epilogue runs, so no marker is
  // written and the next boot's run tries again.
  s += "set -e\n";
  // Quoted as one word; with the default folder and id "docker" this gives
  // TARNWIG_MARKER='/var/lib/tarnwig/docker.done'.
  s += "TARNWIG_MARKER=" + shellQuote(std::string(markerDir) + "/" + std::string(id) + ".done") + "\n";
  s += "if [ -e \"$TARNWIG_MARKER\" ]; then\n";
  s += "  echo \"[tarnwig] " + std::string(title) + " set-up already done, skipping\"\n";
  s += "  exit 0\n";
  s += "fi\n";
  // Without apt-get the script exits 0 before changing anything and without writing a marker, so
  // the boot hook does not report a failure.
  s += "if ! command -v apt-get >/dev/null 2>&1; then\n";
  s += "  echo \"[tarnwig] apt-get not found: the " + std::string(title) +
       " set-up needs a Debian or Ubuntu image, skipping\"\n";
  s += "  exit 0\n";
  s += "fi\n";
  // tarnwig_wait_apt polls the three lock files every 5 seconds, up to 120 times (about ten
  // minutes), and returns as soon as fuser finds no holder. apt_get adds -y and a further
  // 600-second lock timeout. apt_update tries up to five times, 10 seconds apart; a failure inside
  // the && list does not trip set -e. A sixth, unguarded try ends the script if it fails too. HOME
  // falls back to /root when it is unset or empty.
  s += R"SH(export DEBIAN_FRONTEND=noninteractive
export HOME="${HOME:-/root}"
# cloud-init and unattended upgrades may hold the package lock right after boot.
tarnwig_wait_apt() {
  local _
  for _ in $(seq 1 120); do
    fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock >/dev/null 2>&1 || return 0
    sleep 5
  done
}
apt_get() {
  tarnwig_wait_apt
  apt-get -y -o DPkg::Lock::Timeout=600 "$@"
}
apt_update() {
  local _
  for _ in 1 2 3 4 5; do
    apt_get update && return 0
    sleep 10
  done
  apt_get update
}
)SH";
  return s;
}

// Runs last, so the marker only appears after every earlier command succeeded; mkdir -p covers the
// first run on a box where the folder does not exist yet.
std::string epilogue(std::string_view markerDir) {
  return "mkdir -p " + shellQuote(markerDir) + "\ntouch \"$TARNWIG_MARKER\"\n";
}

// Only ubuntu and debian IDs from /etc/os-release go on, as $ID is part of the package source
// address. The downloaded key must hold exactly one primary key whose first fingerprint equals the
// pinned one before it is dearmored for apt; the trap removes the temporary folder on exit. The
// compose tag is the last path segment of the address the latest-release page redirects to, and it
// must look like v plus a digit. On a Linux x86_64 box the asset is docker-compose-linux-x86_64,
// compared with the first field of its .sha256 file; an empty value counts as a mismatch.
constexpr std::string_view kDockerBody = R"SH(echo "[tarnwig] Installing Docker..."
. /etc/os-release
case "$ID" in
  ubuntu|debian) ;;
  *)
    echo "[tarnwig] Docker's package source has no packages for $ID, skipping"
    exit 0
    ;;
esac
apt_update
apt_get install ca-certificates curl gnupg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Docker's release key, pinned to its published fingerprint; apt checks every package with it.
curl -fsSL "https://download.docker.com/linux/$ID/gpg" -o "$tmp/docker.asc"
keys=$(gpg --show-keys --with-colons "$tmp/docker.asc")
if [ "$(printf '%s\n' "$keys" | grep -c '^pub:')" != 1 ] ||
   [ "$(printf '%s\n' "$keys" | awk -F: '$1 == "fpr" { print $10; exit }')" != 9DC858229FC7DD38854AE2D88D81803C0EBFCD88 ]; then
  echo "[tarnwig] Docker's signing key does not match its published fingerprint, stopping"
  exit 1
fi
install -m 0755 -d /etc/apt/keyrings
gpg --dearmor < "$tmp/docker.asc" > /etc/apt/keyrings/docker.gpg
chmod a+r /etc/apt/keyrings/docker.gpg
echo "deb [arch=$(dpkg --print-architecture) signed-by=/etc/apt/keyrings/docker.gpg] https://download.docker.com/linux/$ID $VERSION_CODENAME stable" > /etc/apt/sources.list.d/docker.list
apt_update
apt_get install docker-ce docker-ce-cli containerd.io docker-buildx-plugin docker-compose-plugin
# The standalone docker-compose of the latest release, checked against the checksum
# published beside it. The tag is resolved once so both downloads come from one release.
compose_tag=$(curl -fsSLI -o /dev/null -w '%{url_effective}' https://github.com/docker/compose/releases/latest)
compose_tag=${compose_tag##*/}
case "$compose_tag" in
  v[0-9]*) ;;
  *)
    echo "[tarnwig] Could not find the latest docker-compose release, stopping"
    exit 1
    ;;
esac
compose_asset="docker-compose-$(uname -s | tr '[:upper:]' '[:lower:]')-$(uname -m)"
compose_url="https://github.com/docker/compose/releases/download/$compose_tag/$compose_asset"
curl -fsSL "$compose_url" -o "$tmp/$compose_asset"
curl -fsSL "$compose_url.sha256" -o "$tmp/$compose_asset.sha256"
expected=$(awk '{ print $1; exit }' "$tmp/$compose_asset.sha256")
actual=$(sha256sum "$tmp/$compose_asset" | awk '{ print $1 }')
if [ -z "$expected" ] || [ "$actual" != "$expected" ]; then
  echo "[tarnwig] docker-compose does not match its published checksum, stopping"
  exit 1
fi
install -m 0755 "$tmp/$compose_asset" /usr/local/bin/docker-compose
for u in azureuser ubuntu admin root; do
  if id "$u" >/dev/null 2>&1; then
    usermod -aG docker "$u"
  fi
done
systemctl enable docker
systemctl start docker
echo "[tarnwig] Docker installed successfully!"
docker --version
docker-compose --version
)SH";

// The password line is put in front of this body.
constexpr std::string_view kDesktopBody = R"SH(echo "[tarnwig] Installing XFCE + TightVNC..."
apt_update
apt_get install xfce4 xfce4-goodies tightvncserver dbus-x11
MAIN_USER=""
for u in azureuser ubuntu admin gce-user; do
  if id "$u" >/dev/null 2>&1; then
    MAIN_USER="$u"
    break
  fi
done
if [ -z "$MAIN_USER" ]; then
  MAIN_USER=$(getent passwd | awk -F: '$3 >= 1000 && $3 < 65534 && $6 ~ /^\/home\// { print $1; exit }')
fi
if [ -z "$MAIN_USER" ]; then
  MAIN_USER=root
  echo "[tarnwig] No standard user found, using root"
fi
echo "[tarnwig] Setting up VNC for user: $MAIN_USER"
MAIN_GROUP=$(id -gn "$MAIN_USER")
USER_HOME=$(getent passwd "$MAIN_USER" | cut -d: -f6)
if [ -z "$USER_HOME" ]; then
  if [ "$MAIN_USER" = root ]; then USER_HOME=/root; else USER_HOME="/home/$MAIN_USER"; fi
fi
mkdir -p "$USER_HOME/.vnc"
(umask 077; printf '%s\n' "$VNC_PASSWORD" | vncpasswd -f > "$USER_HOME/.vnc/passwd")
chmod 600 "$USER_HOME/.vnc/passwd"
cat > "$USER_HOME/.vnc/xstartup" <<'XSTARTUP'
#!/bin/bash
xrdb $HOME/.Xresources
startxfce4 &
XSTARTUP
chmod +x "$USER_HOME/.vnc/xstartup"
chown -R "$MAIN_USER:$MAIN_GROUP" "$USER_HOME/.vnc"
cat > /etc/systemd/system/vncserver@.service <<UNIT
[Unit]
Description=TightVNC server on display %i
After=network.target

[Service]
Type=forking
User=$MAIN_USER
Group=$MAIN_GROUP
WorkingDirectory=$USER_HOME
ExecStartPre=-/usr/bin/vncserver -kill :%i
ExecStart=/usr/bin/vncserver -depth 24 -geometry 1920x1080 :%i
ExecStop=/usr/bin/vncserver -kill :%i

[Install]
WantedBy=multi-user.target
UNIT
loginctl enable-linger "$MAIN_USER"
systemctl daemon-reload
systemctl enable vncserver@1.service
systemctl start vncserver@1.service
echo "[tarnwig] XFCE + VNC installed!"
echo "[tarnwig] VNC running on port 5901"
echo "[tarnwig] Connect with: vncviewer <ip>:5901"
)SH";

// The quoted 'PAGE' delimiter writes the page as is, with no shell expansion; the page replaces
// the default index after nginx has been started.
constexpr std::string_view kNginxBody = R"SH(echo "[tarnwig] Installing NGINX..."
apt_update
apt_get install nginx
systemctl enable nginx
systemctl start nginx
cat > /var/www/html/index.html <<'PAGE'
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>TARNWIG Box</title>
<style>
body { max-width: 600px; margin: 100px auto 0; text-align: center; font-family: system-ui, sans-serif; }
h1 { color: #8B5CF6; }
</style>
</head>
<body>
<h1>🚀 TARNWIG</h1>
<p>Your box is ready!</p>
<p>NGINX is running on port 80.</p>
</body>
</html>
PAGE
echo "[tarnwig] NGINX installed and running on port 80!"
)SH";

// The pin raises NodeSource's nodejs to priority 600, above apt's default 500, so the install
// picks it over the distribution's package. pm2 and yarn are then installed globally with npm.
constexpr std::string_view kNodeBody = R"SH(echo "[tarnwig] Installing Node.js 20 LTS..."
apt_update
apt_get install ca-certificates curl gnupg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# NodeSource's signed package source for Node.js 20.x; apt checks every package with its key.
curl -fsSL https://deb.nodesource.com/gpgkey/nodesource-repo.gpg.key -o "$tmp/nodesource.asc"
install -m 0755 -d /etc/apt/keyrings
gpg --dearmor < "$tmp/nodesource.asc" > /etc/apt/keyrings/nodesource.gpg
chmod a+r /etc/apt/keyrings/nodesource.gpg
echo "deb [signed-by=/etc/apt/keyrings/nodesource.gpg] https://deb.nodesource.com/node_20.x nodistro main" > /etc/apt/sources.list.d/nodesource.list
# Prefer NodeSource's nodejs over the distribution's older one.
printf 'Package: nodejs\nPin: origin deb.nodesource.com\nPin-Priority: 600\n' > /etc/apt/preferences.d/nodejs
apt_update
apt_get install nodejs
npm install -g pm2 yarn
echo "[tarnwig] Node.js installed!"
node --version
npm --version
)SH";

// All packages go in one apt_get call; the BuiltinScripts tests match this exact package list in
// the fake apt-get log.
constexpr std::string_view kDevToolsBody = R"SH(echo "[tarnwig] Installing development tools..."
apt_update
apt_get install git vim tmux htop curl wget jq unzip build-essential ca-certificates gnupg lsb-release
echo "[tarnwig] Dev tools installed!"
)SH";

// Joins prologue, optional variable lines, body and epilogue in that order, so variables such as
// VNC_PASSWORD are set after the once-only and apt checks and before the body that reads them.
std::string script(std::string_view id, std::string_view title, std::string_view markerDir, std::string_view body,
                   std::string_view vars = {}) {
  return prologue(id, title, markerDir) + std::string(vars) + std::string(body) + epilogue(markerDir);
}

}  // namespace

// Wraps text in single quotes, inside which the shell expands nothing; each ' inside becomes '\''
// (close quote, escaped quote, reopen). Example: it's gives 'it'\''s', and empty text gives '', an
// empty word.
std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// Index order is fixed: none, docker, xfce-vnc, nginx, node, dev-tools; tests reach presets by
// place, such as 2 for the desktop and 5 for dev tools. Only the desktop script gets the quoted
// VNC_PASSWORD line. Ports lists what the new box should open, every entry has IsCustom false, and
// none has an empty script, so nothing runs.
std::vector<Preset> builtinPresets(std::string_view vncPassword, std::string_view markerDir) {
  std::string desktopVars = "VNC_PASSWORD=" + shellQuote(vncPassword) + "\n";
  return {
      {"none", "None", "No additional setup", "", {}, false},
      {"docker", "Docker", "Docker CE + docker-compose", script("docker", "Docker", markerDir, kDockerBody), {}, false},
      {"xfce-vnc",
       "XFCE + VNC",
       "Desktop environment with VNC access",
       script("xfce-vnc", "XFCE + VNC", markerDir, kDesktopBody, desktopVars),
       {5901},
       false},
      {"nginx", "NGINX", "NGINX web server", script("nginx", "NGINX", markerDir, kNginxBody), {80, 443}, false},
      {"node", "Node.js", "Node.js 20 LTS + npm", script("node", "Node.js", markerDir, kNodeBody), {3000, 8080}, false},
      {"dev-tools",
       "Dev Tools",
       "git, vim, tmux, htop, curl, build tools",
       script("dev-tools", "Dev Tools", markerDir, kDevToolsBody),
       {},
       false},
  };
}

}  // namespace tarnwig::scripts
