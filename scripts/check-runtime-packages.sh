#!/usr/bin/env bash
# Checks that scripts/packages.txt declares every Debian package whose files the program and
# the tests open at run time, as a new machine would find out.
#   scripts/check-runtime-packages.sh [--all] [--seconds N] [--no-start] [--unowned]
# Runs the host tests (with --all: every test) and one start of the program (`ordavine.sh
# start` under a virtual display, ended N seconds, 90 by default, after the program itself
# started: the build before it is not counted) under strace, maps every file that the tests'
# processes and the program's opened or executed to its package (dpkg -S; a Python module read
# from its compiled file under __pycache__, which no package owns, by its source file), and
# prints the packages that are neither declared, nor brought in by a declared package
# (apt-cache depends --recurse --installed), nor part of the base image (--unowned also lists
# the files of no package). The virtual display's processes (xvfb-run, Xvfb, xauth and what
# they start) are not the program's: what only they open is not counted. Exits 1 when there is
# one, 2 when it cannot check (no base list, no tests built, no xvfb-run without --no-start, the
# program not started). Needs a built tree (`ordavine.sh test`), strace, and for the start
# xvfb-run (package xvfb), which is not a package of the program. The start leaves the tree
# configured for `start`: run `ordavine.sh test` before the next check.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build="${ORDAVINE_BUILD_DIR:-$root/build}"
base_list="${ORDAVINE_BASE_PACKAGES:-/work/.library/env/packages/installed-cpp.txt}"
labels=(-L host)
seconds=90
start=1
unowned=0
usage() { echo "usage: $0 [--all] [--seconds N] [--no-start] [--unowned]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --all) labels=(-LE hardware) ;;
    --seconds) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; seconds="$2"; shift ;;
    --no-start) start=0 ;;
    --unowned) unowned=1 ;;
    *) usage ;;
  esac
  shift
done

[ -r "$base_list" ] || { echo "No list of the base image's packages at $base_list (set ORDAVINE_BASE_PACKAGES)." >&2; exit 2; }
# The start runs under a virtual display: without one the check would miss what only the
# program opens.
if [ "$start" = 1 ] && ! command -v xvfb-run > /dev/null; then
  echo "xvfb-run not found: the program's start cannot be traced (apt-get install xvfb, or --no-start to trace the tests only)." >&2
  exit 2
fi
# The tests must be in the tree: a tree last configured by `ordavine.sh start` has none, and
# tracing no test would find nothing.
tests_found=$(ctest --test-dir "$build" -N "${labels[@]}" 2> /dev/null | sed -n 's/^Total Tests: //p') || tests_found=0
if [ "${tests_found:-0}" -eq 0 ]; then
  echo "No tests in $build: build them first (scripts/ordavine.sh test)." >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One file per process and thread (-ff): a call is never split by another thread's. The forks
# and clones name each process's children, so that the program's processes can be told from
# the virtual display's.
trace() {
  mkdir "$work/$1"
  strace -ff -qq --seccomp-bpf -e trace=openat,execve,clone,clone3,fork,vfork -e signal=none -o "$work/$1/t" "${@:2}"
}

echo "Tracing the tests (ctest ${labels[*]})..."
QT_QPA_PLATFORM=offscreen trace tests ctest --test-dir "$build" "${labels[@]}" -j 3 --timeout 600 \
  > "$work/tests.log" 2>&1 || {
  # The program reads a tracer as a debugger (/proc/self/status), so tests of that differ here.
  echo "  some tests failed under strace (those that depend on the debugger state are expected to):"
  # ctest lists the tests that did not run (skipped, disabled) before the failed ones.
  sed -n '/^The following tests FAILED:/,${/^[[:space:]]\+[0-9]\+ - /p}' "$work/tests.log"
}
if [ "$start" = 1 ]; then
  echo "Tracing one start of the program (${seconds} s from its start; the build before it is not counted)..."
  # The script writes its process id and becomes ordavine.sh; told to end, that ends the
  # program and then the order server. Its process and their children are the program's; the
  # others of this trace are xvfb-run's.
  # shellcheck disable=SC2016 # expanded by the inner shell
  trace start xvfb-run -a bash -c 'echo $$ > "$0"; exec "$1" start' "$work/script.pid" "$root/scripts/ordavine.sh" \
    > "$work/start.log" 2>&1 &
  tracer=$!
  started=0
  while kill -0 "$tracer" 2> /dev/null; do
    if grep -rqs '^execve(".*/veltomar_Ordavine"' "$work/start"; then
      started=1
      break
    fi
    sleep 1
  done
  if [ "$started" = 1 ]; then
    for _ in $(seq "$seconds"); do
      kill -0 "$tracer" 2> /dev/null || break
      sleep 1
    done
    if [ -s "$work/script.pid" ]; then kill -TERM "$(cat "$work/script.pid")" 2> /dev/null || true; fi
  fi
  wait "$tracer" || true
  if [ "$started" = 0 ]; then
    echo "The program did not start (its build or start failed):" >&2
    tail -n 20 "$work/start.log" >&2
    exit 2
  fi
fi

python3 - "$work" "$here/packages.txt" "$base_list" "$root" "$unowned" <<'EOF'
import os, re, subprocess, sys

work, declared_file, base_file, tree, list_unowned = sys.argv[1:6]

# Files each traced process opened or executed successfully, and the processes it started.
call = re.compile(r'^(?:openat\([^,]+, |execve\()"((?:[^"\\]|\\.)*)".*\)\s+=\s+(\d+)')
child = re.compile(r'^(?:(?:clone3?|v?fork)\(|<\.\.\. (?:clone3?|v?fork) resumed>).*\)\s+=\s+(\d+)')
def read_trace(folder):
    opened, children = {}, {}
    for name in os.listdir(folder):
        pid = name.rpartition(".")[2]
        paths, started = opened.setdefault(pid, set()), children.setdefault(pid, [])
        with open(os.path.join(folder, name), errors="replace") as f:
            for line in f:
                m = call.match(line)
                if m:
                    paths.add(m.group(1))
                    continue
                m = child.match(line)
                if m:
                    started.append(m.group(1))
    return opened, children

def subtree(children, root):
    found, todo = set(), [root]
    while todo:
        pid = todo.pop()
        if pid not in found:
            found.add(pid)
            todo.extend(children.get(pid, []))
    return found

skip = ("/proc/", "/sys/", "/dev/", "/tmp/", "/run/", "/var/", "/root/", "/home/", "/work/")
def kept(paths):
    return {p for p in paths if p.startswith("/") and not p.startswith(skip)
            and not p.startswith(tree + "/") and os.path.isfile(p)}

# The tests' processes all count; of the start, the script's process (its id in script.pid)
# and those it started, and not xvfb-run, the display server and xauth.
opened = set()
tool_files = set()
opened_by, _ = read_trace(os.path.join(work, "tests"))
for paths in opened_by.values():
    opened |= paths
if os.path.isdir(os.path.join(work, "start")):
    opened_by, children = read_trace(os.path.join(work, "start"))
    pid_file = os.path.join(work, "script.pid")
    script = open(pid_file).read().strip() if os.path.exists(pid_file) else ""
    # Without the script's id every process counts.
    program = subtree(children, script) if script in opened_by else set(opened_by)
    for pid, paths in opened_by.items():
        if pid in program:
            opened |= paths
        else:
            tool_files |= paths
files = sorted(kept(opened))
tool_files = sorted(kept(tool_files) - set(files))

# Python reads a module from DIR/__pycache__/NAME.cpython-3NN[.opt-N].pyc, which Debian writes on
# install and no package owns: the module's package is the one of DIR/NAME.py. dpkg answers from
# its file lists, so the source is asked for whether or not it is on disk; the compiled file is
# still asked for first, for a package that ships it (one without the source has only that).
compiled = re.compile(r"^(.*/)__pycache__/([^/.]+)\.cpython-[0-9]+(?:\.opt-[0-9]+)?\.pyc$")
def variants(path):
    # Debian 12 lists some files under /lib while they are opened under /usr/lib, and the
    # other way round; a link may be listed under its target's name only.
    out = []
    for p in (path, os.path.realpath(path)):
        for q in (p, compiled.sub(r"\1\2.py", p)):
            out.append(q)
            if q.startswith("/usr/"):
                out.append(q[4:])
            else:
                out.append("/usr" + q)
    return list(dict.fromkeys(out))

owner = {}
queries = sorted({v for p in files + tool_files for v in variants(p)})
for i in range(0, len(queries), 400):
    result = subprocess.run(["dpkg-query", "-S"] + queries[i:i + 400], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        pkgs, _, path = line.partition(": ")
        if path and not pkgs.startswith("diversion"):
            owner.setdefault(path, [p.strip().split(":")[0] for p in pkgs.split(",")])
def packages_of(paths, unowned=None):
    found = {}
    for path in paths:
        pkgs = next((owner[v] for v in variants(path) if v in owner), None)
        if pkgs is None:
            if unowned is not None:
                unowned.append(path)
            continue
        for pkg in pkgs:
            found.setdefault(pkg, path)
    return found

unowned = []
needed = packages_of(files, unowned)

def closure(packages):
    if not packages:
        return set()
    depends = subprocess.run(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
                              "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"] + packages,
                             capture_output=True, text=True).stdout
    return {l.strip().split(":")[0] for l in depends.splitlines() if l and not l[0].isspace() and not l.startswith("<")}

declared = [l.strip() for l in open(declared_file) if l.strip() and not l.lstrip().startswith("#")]
brought = closure(declared)
base = set()
for line in open(base_file):
    cols = line.rstrip("\n").split("\t")
    if len(cols) >= 2 and cols[0] == "apt":
        base.add(cols[1].split(":")[0])

undeclared = sorted(p for p in needed if p not in brought and p not in base)
of_tools = sorted(p for p in packages_of(tool_files) if p not in needed and p not in brought and p not in base)
print("files opened or executed: %d (%d owned by a package, %d by none, e.g. caches)"
      % (len(files), len(files) - len(unowned), len(unowned)))
print("packages found: %d; declared with their dependencies: %d; in the base image: %d"
      % (len(needed), len(brought), len(base)))
if of_tools:
    print("not counted, opened only by the virtual display's processes: %s" % " ".join(of_tools))
if list_unowned == "1":
    for path in unowned:
        print("  not in a package: " + path)
print("undeclared packages: %d" % len(undeclared))
for pkg in undeclared:
    print("  %s  (%s)" % (pkg, needed[pkg]))
sys.exit(1 if undeclared else 0)
EOF
