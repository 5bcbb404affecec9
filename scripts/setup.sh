#!/usr/bin/env bash
# Installs everything the build and the tests need. Idempotent and quick when
# nothing is missing, so every entry point calls it first.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  python3 python3-dev python3-venv
  libboost1.81-dev libboost-url1.81-dev
  libpq-dev libmariadb-dev libsqlite3-dev sqlite3
  nlohmann-json3-dev libyaml-cpp-dev libfmt-dev
  libgtest-dev libgmock-dev
  openssl
  chromium nginx
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
# chromium is the browser the dashboard's browser tests drive through Playwright,
# which is never let download a browser of its own; nginx is the reverse proxy
# that one of them puts in front of the dashboard, started with its own
# configuration on a free port.
# The build installs the dashboard's front-end packages with npm and builds its
# stylesheet with Node; a Node that came from elsewhere with its own npm will do.
{ command -v node && command -v npm; } >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  # No package starts a system service while it is installed (nginx would
  # take port 80): the tests start what they need themselves.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod +x "$policy"
    trap '$SUDO rm -f "$policy"' EXIT
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
# Reinstall only when the pinned list changed since the last run.
stamp=.venv/.requirements-dev.sha
want=$(sha256sum requirements-dev.txt | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q -r requirements-dev.txt
  echo "$want" > "$stamp"
fi
