#!/usr/bin/env bash
# Installs what the build needs, builds, and then starts the program or runs the tests.
#   scripts/ordavine.sh start   build, stage a development installation, start the local order
#                               server and the main program (the server ends with the program)
#   scripts/ordavine.sh test    build and run every test
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build="${ORDAVINE_BUILD_DIR:-$root/build}"
jobs="${ORDAVINE_JOBS:-$(nproc 2>/dev/null || echo 2)}"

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

# The development order server (tests/support/orderpeer) with a CA of its own, which the
# development build trusts through its CA file setting.
dev="$build/devserver"
dev_port="${ORDAVINE_DEV_SERVER_PORT:-48443}"

# Made once and again when the server's certificate is about to expire. The CA's key signs the
# one server certificate and is then deleted (the private keys are the owner's alone).
make_dev_certificates() {
  if [ -s "$dev/ca.pem" ] && [ -s "$dev/server.pem" ] && [ -s "$dev/server.key" ] &&
    openssl x509 -checkend 86400 -noout -in "$dev/server.pem" > /dev/null; then
    return 0
  fi
  mkdir -p "$dev"
  rm -f "$dev/ca.pem" "$dev/server.pem" "$dev/server.key"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$dev/ca.key" -out "$dev/ca.pem" -days 825 \
    -subj "/CN=Ordavine Development CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2> /dev/null
  openssl req -new "${ec[@]}" -keyout "$dev/server.key" -out "$dev/server.csr" -subj "/CN=localhost" 2> /dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
    > "$dev/server.ext"
  openssl x509 -req -in "$dev/server.csr" -CA "$dev/ca.pem" -CAkey "$dev/ca.key" -set_serial 1 -days 825 \
    -extfile "$dev/server.ext" -out "$dev/server.pem" 2> /dev/null
  rm -f "$dev/ca.key" "$dev/server.csr" "$dev/server.ext"
}

# The tests' interpreter: Debian's, which sees the declared python3 packages (a virtual
# environment or another Python first on PATH would not).
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || echo python3)

# Starts the server in the background (it ends when this script does) and waits for its ports.
start_dev_server() {
  mkdir -p "$dev/peer"
  rm -f "$dev/peer/ready.json"
  "$python" "$root/tests/support/orderpeer/orderpeer.py" --root "$dev/peer" --cert "$dev/server.pem" \
    --key "$dev/server.key" --https-port "$dev_port" --parent-pid $$ > "$dev/peer.log" 2>&1 &
  peer=$!
  for _ in $(seq 300); do
    [ -s "$dev/peer/ready.json" ] && break
    if ! kill -0 "$peer" 2> /dev/null; then
      echo "The order server did not start (port $dev_port taken? set ORDAVINE_DEV_SERVER_PORT):" >&2
      cat "$dev/peer.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  [ -s "$dev/peer/ready.json" ] || { echo "The order server did not answer in 30 s." >&2; exit 1; }
  dev_http_port=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["http_port"])' "$dev/peer/ready.json")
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
    make_dev_certificates
    # The built-in server address is the development server's, whose CA the build trusts.
    configure_and_build -DORDAVINE_BUILD_TESTS=OFF -DORDAVINE_SERVER_URL="https://127.0.0.1:$dev_port/" \
      -DORDAVINE_CA_FILE="$dev/ca.pem"
    # The installer file of the staging tree, unpacked into a development installation
    # (program files, "!uninstaller", "!uninstall.dat") from which the program starts.
    cmake --build "$build" -j "$jobs" --target ordavine_devinstall ordavine_devstage
    start_dev_server
    # Server data, one print goods, the station's settings and the click-through page.
    "$build/tests/support/devstage/ordavine_devstage" --program "$build/devinstall" --peer-root "$dev/peer" \
      --server "https://127.0.0.1:$dev_port/" --page "$root/tests/support/ui/OrderPage.html" \
      --orders "http://127.0.0.1:$dev_http_port/orders.json" --photos "$dev/photos"
    echo "Order server: https://127.0.0.1:$dev_port/ (log: $dev/peer.log)"
    echo "Sample photos to pick: $dev/photos"
    echo "Orders arrive in: $dev/peer/script/orders/<order code>/"
    # Under xvfb-run Ctrl-C ends the virtual display too, before the program can end in order.
    echo "To stop it in order: close its window, or run: kill $$ (this script; under xvfb-run use that, not Ctrl-C)"
    "$build/devinstall/veltomar_Ordavine" &
    program=$!
    # Ctrl-C or a stop: the program takes TERM as a close of its window and ends as then.
    trap 'stopped=1; kill "$program" 2> /dev/null' INT TERM HUP
    while :; do
      stopped=0
      status=0
      wait "$program" || status=$?
      # A signal ended the wait early: the program's own end gives the code.
      [ "$stopped" = 1 ] || break
    done
    kill "$peer" 2> /dev/null || true
    exit "$status"
    ;;
  test)
    install_packages
    # An earlier `start` made the development server the built-in address and trusted its CA:
    # the tests run with the build's own defaults.
    reset=()
    if grep -qxF "ORDAVINE_CA_FILE:STRING=$dev/ca.pem" "$build/CMakeCache.txt" 2> /dev/null; then
      reset=(-UORDAVINE_SERVER_URL -UORDAVINE_CA_FILE)
    fi
    # Without precompiled headers every unit is compiled with only what it includes, so the
    # build itself checks that it includes what it uses; the include check then parses only
    # the units that this build does not make (benchmarks, fuzz targets).
    # On a miss ccache reads the headers from the compiler's dependency file instead of running
    # the preprocessor first.
    export CCACHE_DEPEND=true
    configure_and_build -DORDAVINE_BUILD_TESTS=ON -DORDAVINE_PCH=OFF "${reset[@]}"
    export QT_QPA_PLATFORM=offscreen
    # Tests labelled "hardware" need an attached device and are run by hand.
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 -LE hardware
    ORDAVINE_JOBS="$jobs" "$here/check-includes.sh" --built "$build"
    ;;
  *)
    echo "usage: $0 start|test" >&2
    exit 2
    ;;
esac
