#!/usr/bin/env bash
# Checks that every unit of the tree includes what it uses: the default build precompiles the
# common headers, so that a missing include goes unnoticed there. Configures a build folder
# without precompiled headers (tests and benchmarks included) and parses each unit of the source tree on its own
# (-fsyntax-only: no code is made, and ccache keeps the answers). The fuzz targets, which only
# a clang build makes, are parsed too, with the include folders and definitions of the tree.
#   scripts/check-includes.sh                 exits 1 and prints the compiler's errors when a
#                                             unit fails
#   scripts/check-includes.sh --built DIR     first brings the build folder DIR up to date; a
#                                             unit that DIR compiles on its own with the very
#                                             flags of the check (DIR configured with
#                                             -DORDAVINE_PCH=OFF) is
#                                             checked by that compile and is not parsed again
# ORDAVINE_INCLUDES_DIR chooses the build folder (default build-includes), ORDAVINE_JOBS the
# number of parallel compilers.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
dir="${ORDAVINE_INCLUDES_DIR:-$root/build-includes}"
jobs="${ORDAVINE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
built=
case "${1:-}" in
  "") ;;
  --built)
    [ -n "${2:-}" ] && [ -f "$2/compile_commands.json" ] || { echo "--built needs a configured build folder" >&2; exit 2; }
    built=$(cd "$2" && pwd)
    # Every unit of its database is then compiled, and compiled without errors.
    cmake --build "$built" -j "$jobs"
    ;;
  *)
    echo "usage: $0 [--built DIR]" >&2
    exit 2
    ;;
esac

mkdir -p "$dir"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDAVINE_PCH=OFF \
  -DORDAVINE_BUILD_TESTS=ON -DORDAVINE_BUILD_BENCH=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > "$dir/configure.log" ||
  { cat "$dir/configure.log" >&2; exit 2; }

cd "$root"
python3 - "$root" "$dir/compile_commands.json" "$jobs" "$built" $(find fuzz -name '*.cpp' | LC_ALL=C sort) <<'EOF'
import concurrent.futures, json, os, re, shlex, shutil, subprocess, sys

root, database, jobs, built, fuzz = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5:]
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

# Units that the other build compiled on their own, with the same command once its folder's
# name is replaced by ours: that compile has already checked them.
compiled = set()
if built:
    def ours(text):
        return re.sub(re.escape(built) + r"(?=/|$)", lambda _: build, text)
    for e in json.load(open(os.path.join(built, "compile_commands.json"))):
        if not own(e["file"]) or e["file"].startswith(built + os.sep):
            continue
        compiled.add((e["file"], ours(e["directory"]),
                      tuple(ours(arg) for arg in syntax_only(arguments(e)))))
parsed = [u for u in units if (u[0], u[1], tuple(u[2])) not in compiled]

# Only moc's output is made (units that include their own .moc file need it), for the targets
# of the units to parse, by the step that the build runs for it, without the libraries that the
# build makes first.
def autogen_info(args):
    for i, arg in enumerate(args):
        folder = args[i + 1] if arg == "-I" and i + 1 < len(args) else arg[2:] if arg.startswith("-I") else ""
        if folder.startswith(build + os.sep) and folder.endswith("_autogen" + os.sep + "include"):
            generated = os.path.dirname(folder)
            binary = os.path.dirname(generated)
            return binary, os.path.join(binary, "CMakeFiles", os.path.basename(generated) + ".dir", "AutogenInfo.json")
    return None

def autogen(step):
    binary, info = step
    subprocess.run(["cmake", "-E", "cmake_autogen", info, "Release"], cwd=binary, stdout=subprocess.DEVNULL, check=True)

steps = {autogen_info(u[2]) for u in parsed} - {None}
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    list(pool.map(autogen, sorted(s for s in steps if os.path.exists(s[1]))))

def run(unit):
    path, directory, command = unit
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return path, done.returncode, done.stdout

failed = []
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for path, code, output in pool.map(run, parsed):
        if code != 0:
            failed.append(os.path.relpath(path, root))
            sys.stdout.write(output)
print(f"{len(units) - len(failed)} of {len(units)} units parse on their own"
      + (f" ({len(units) - len(parsed)} compiled so by {os.path.relpath(built, root)})" if built else "")
      + (": " + ", ".join(failed) if failed else ""))
sys.exit(1 if failed else 0)
EOF
