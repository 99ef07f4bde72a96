#!/usr/bin/env bash
# Checks that every unit of the tree includes what it uses: the default build precompiles the
# common headers and compiles the test files in batches, so that a missing include goes
# unnoticed there. Configures a build folder without precompiled headers and without batches
# (tests and benchmarks included) and parses each unit of the source tree on its own
# (-fsyntax-only: no code is made, and ccache keeps the answers). The fuzz targets, which only
# a clang build makes, are parsed too, with the include folders and definitions of the tree.
#   scripts/check-includes.sh    exits 1 and prints the compiler's errors when a unit fails
# ORDAVINE_INCLUDES_DIR chooses the build folder (default build-includes), ORDAVINE_JOBS the
# number of parallel compilers.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
dir="${ORDAVINE_INCLUDES_DIR:-$root/build-includes}"
jobs="${ORDAVINE_JOBS:-$(nproc 2>/dev/null || echo 2)}"

mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDAVINE_PCH=OFF -DORDAVINE_UNITY_TESTS=OFF \
  -DORDAVINE_BUILD_TESTS=ON -DORDAVINE_BUILD_BENCH=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$dir/configure.log" ||
  { cat "$dir/configure.log" >&2; exit 2; }
# Only moc's output is made (units that include their own .moc file need it), by the step that
# the build runs for it, without the libraries that the build makes first.
find "$dir" -name AutogenInfo.json -print0 |
  xargs -0 -r -P "$jobs" -I{} sh -c 'cd "$(dirname "$(dirname "$(dirname "$1")")")" && cmake -E cmake_autogen "$1" Release > /dev/null' _ {}

cd "$root"
python3 - "$root" "$dir/compile_commands.json" "$jobs" $(find fuzz -name '*.cpp' | LC_ALL=C sort) <<'EOF'
import concurrent.futures, json, os, shlex, shutil, subprocess, sys

root, database, jobs, fuzz = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
build = os.path.dirname(os.path.abspath(database))
launcher = [shutil.which("ccache")] if shutil.which("ccache") else []

def own(path):
    path = os.path.abspath(path)
    # Sources that the build makes (moc, rcc) are not the tree's own.
    return path.startswith(root + os.sep) and not path.startswith(build + os.sep)

def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

def syntax_only(args):
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg in ("-o", "-MT", "-MF"):
            skip = True
        elif arg not in ("-MD", "-c"):
            kept.append(arg)
    return launcher + kept + ["-fsyntax-only"]

entries = [e for e in json.load(open(database)) if own(e["file"])]
units = [(e["file"], e["directory"], syntax_only(arguments(e))) for e in entries]

# A fuzz target gets the compiler, the include folders and the definitions of every unit.
compiler, folders, definitions = None, [], {}
for e in entries:
    args = arguments(e)
    compiler = compiler or args[0]
    for i, arg in enumerate(args):
        if arg in ("-I", "-isystem") and i + 1 < len(args) and [arg, args[i + 1]] not in folders:
            folders.append([arg, args[i + 1]])
        elif arg.startswith("-I") and len(arg) > 2 and ["-I", arg[2:]] not in folders:
            folders.append(["-I", arg[2:]])
        elif arg.startswith("-D"):
            definitions.setdefault(arg[2:].split("=")[0], arg)
        elif arg.startswith("-std="):
            definitions.setdefault("", arg)
common = [compiler, "-fPIC", "-Wall", "-Wextra"] + list(definitions.values()) + [a for f in folders for a in f]
for source in fuzz:
    units.append((os.path.join(root, source), root, launcher + common + ["-fsyntax-only", os.path.join(root, source)]))

def run(unit):
    path, directory, command = unit
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return path, done.returncode, done.stdout

failed = []
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for path, code, output in pool.map(run, units):
        if code != 0:
            failed.append(os.path.relpath(path, root))
            sys.stdout.write(output)
print(f"{len(units) - len(failed)} of {len(units)} units parse on their own"
      + (": " + ", ".join(failed) if failed else ""))
sys.exit(1 if failed else 0)
EOF
