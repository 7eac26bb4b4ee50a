#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent and quiet: does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config lld
  # scripts
  curl util-linux xdg-utils desktop-file-utils
  # Qt 6 and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-httpserver-dev qt6-multimedia-dev qcoro-qt6-dev
  libqt6svg6 qt6-qpa-plugins
  # the onboarding videos (VP9 in MP4) through Qt Multimedia's GStreamer back-end
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # the audio server's client library (microphone, device list, feedback sounds)
  libpulse-dev
  # storage
  libsqlite3-dev libsqlitecpp-dev
  # speech and screen text
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libtesseract-dev libleptonica-dev tesseract-ocr-eng
  # desktop integration
  libatspi2.0-dev at-spi2-core libglib2.0-dev
  libx11-dev libx11-xcb-dev libxi-dev libxtst-dev libxfixes-dev libxres-dev libxrandr-dev
  libxext-dev libxkbcommon-dev libxkbcommon-x11-dev libxcb1-dev libxcb-xfixes0-dev libxcb-shm0-dev
  libxcb-randr0-dev libxcb-res0-dev libxcb-xtest0-dev libxcb-xinput-dev libxcb-record0-dev
  # tests and benchmarks (the recognition benchmark scores human speech from pocketsphinx-testdata)
  libgtest-dev libgmock-dev libbenchmark-dev jq pocketsphinx-testdata
  # fuzz targets (libFuzzer)
  clang-14 libclang-rt-14-dev
  # format and static checks (scripts/lint.sh)
  clang-format-14 clang-tidy-14 python3
  # the virtual test desktop and its fixtures
  xvfb xauth openbox dbus dbus-x11 pulseaudio pulseaudio-utils flite sox xclip xdotool x11-apps
  x11-utils zenity procps trayer xfce4-clipman
  # the Wayland back-end: libwayland-client, wayland-scanner and protocol definitions (the wlr
  # ones ship only inside the Rust crate package), and the compositors, clients and tools its
  # tests run (Weston and Sway headless with XWayland, a native GTK field, the Wayland clipboard;
  # useradd from passwd: Sway runs as a user the tests create)
  libwayland-dev wayland-protocols librust-wayland-protocols-dev
  weston sway xwayland wl-clipboard passwd
  # the real desktop portal front-end (its tests choose the back-end through a *.portal file of
  # their own; the impl interfaces' definitions are in the dev package), KDE's portal back-end
  # and the global shortcuts service it binds through
  xdg-desktop-portal xdg-desktop-portal-dev xdg-desktop-portal-kde libkf5globalaccel-bin
  # GNOME's real pieces for the portal tests: mutter and gnome-shell (headless) and what GNOME's
  # portal back-end links and reads; the back-end itself is only unpacked (below), never installed,
  # so its portal file cannot change which back-end the other tests' portal front-end picks
  mutter gnome-shell libadwaita-1-0 libgnome-bg-4-2 libgnome-desktop-4-2 libgtk-4-1 gsettings-desktop-schemas
  dconf-gsettings-backend libglib2.0-bin
  # the stacks of a program that hangs in a desktop test
  gdb
  # fonts
  fonts-ebgaramond fonts-dejavu-core
)

# GNOME's portal back-end, unpacked into a folder of its own (the tests copy its portal file into
# their own portal folder).
GNOME_PORTAL_DIR=/opt/vantrose-test/xdg-desktop-portal-gnome

# One query for every package (one per package took about ten seconds at every start). A package
# dpkg has never heard of is absent from the answer, so "missing" is every name not reported
# installed.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[${name%%:*}]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ] && [ -x "$GNOME_PORTAL_DIR/usr/libexec/xdg-desktop-portal-gnome" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# A fresh machine's daily package update holds apt's locks at boot: wait for them rather than fail.
# apt waits for dpkg's lock itself; the package lists' lock (another `apt-get update`) it refuses
# at once, so that one is waited for here, as long.
APT=(apt-get -o DPkg::Lock::Timeout=300)
update_deadline=$((SECONDS + 300))
# In the C locale, so that apt's lock message is the one looked for whatever the user's language.
until update_output=$($SUDO env LC_ALL=C "${APT[@]}" update -qq 2>&1); do
  if [[ $update_output != *"Could not get lock"* ]] || [ $SECONDS -ge $update_deadline ]; then
    printf '%s\n' "$update_output" >&2
    exit 1
  fi
  [ -n "${update_waited:-}" ] || echo "Waiting for another package manager to release the package lists"
  update_waited=1
  sleep 2
done
if [ -n "$update_output" ]; then printf '%s\n' "$update_output"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${#missing[@]} packages: ${missing[*]}"
  $SUDO "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ! -x "$GNOME_PORTAL_DIR/usr/libexec/xdg-desktop-portal-gnome" ]; then
  echo "Unpacking xdg-desktop-portal-gnome into $GNOME_PORTAL_DIR"
  download=$(mktemp -d)
  (cd "$download" && "${APT[@]}" download -qq xdg-desktop-portal-gnome >/dev/null)
  $SUDO mkdir -p "$GNOME_PORTAL_DIR"
  $SUDO dpkg -x "$download"/xdg-desktop-portal-gnome_*.deb "$GNOME_PORTAL_DIR"
  rm -rf "$download"
fi
