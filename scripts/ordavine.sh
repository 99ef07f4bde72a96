#!/usr/bin/env bash
# Installs what the build needs, builds, and then starts the program or runs the tests.
#   scripts/ordavine.sh start   build, stage a development installation and start the main program
#   scripts/ordavine.sh test    build and run every test
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build="${ORDAVINE_BUILD_DIR:-$root/build}"
jobs=$(nproc 2>/dev/null || echo 2)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi
}

install_packages() {
  local wanted missing=()
  mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
  # Set ORDAVINE_BUILD_TYPE=RelWithDebInfo for a build to debug.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ORDAVINE_BUILD_TYPE:-Release}" "$@"
  cmake --build "$build" -j "$jobs"
}

case "${1:-}" in
  start)
    # The program opens a window: without a display Qt can only abort.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "veltomar_Ordavine needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
      echo "Start it in a desktop session, or on a machine without one under a virtual display:" >&2
      echo "  xvfb-run -a $0 start" >&2
      exit 1
    fi
    install_packages
    configure_and_build -DORDAVINE_BUILD_TESTS=OFF
    # The installer file of the staging tree, unpacked into a development installation
    # (program files, "!uninstaller", "!uninstall.dat") from which the program starts.
    cmake --build "$build" -j "$jobs" --target ordavine_devinstall
    exec "$build/devinstall/veltomar_Ordavine"
    ;;
  test)
    install_packages
    configure_and_build -DORDAVINE_BUILD_TESTS=ON
    export QT_QPA_PLATFORM=offscreen
    # Tests labelled "hardware" need an attached device and are run by hand.
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 -LE hardware
    ;;
  *)
    echo "usage: $0 start|test" >&2
    exit 2
    ;;
esac
