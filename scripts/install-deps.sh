#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and `make run` need.
# Idempotent: packages already present are not touched, and apt is not asked
# at all when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5svg5-dev
  qtwebengine5-dev libqt5webchannel5-dev libqt5websockets5-dev
  libquazip1-qt5-dev libqrencode-dev libssl-dev zlib1g-dev libxss-dev libzip-dev
  libcpp-httplib-dev nlohmann-json3-dev rapidjson-dev libcurl4-openssl-dev
  sqlite3 libsqlite3-dev openssl tzdata xvfb xauth fonts-noto-cjk zbar-tools
  zip unzip curl
  libwebsocketpp-dev libasio-dev nodejs libx11-dev
  # make package and its test: shlibdeps, the package checks, the login
  # window of the unpacked package
  dpkg-dev file lintian desktop-file-utils appstream xdotool
  # the sanitizer build and the fuzz targets
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
