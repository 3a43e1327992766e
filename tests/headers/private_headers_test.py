"""A module's internal headers stay inside it: a source of another library
cannot include them, while it can include that module's public headers. Each
case compiles one #include with the include paths of a consumer's source, as
the build's compile_commands.json gives them.

Usage: private_headers_test.py BUILD_DIR"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

BUILD = sys.argv[1]

# (a source of the consumer, a header it must not see, one it must see)
CASES = [
    ("sim/machine/machine.cpp", "cpu/core.hpp", "cpu/cpu.hpp"),
    ("sim/machine/machine.cpp", "cpu/decode_table.hpp", "bus/bus.hpp"),
    ("sim/board/board.cpp", "machine/semihost.hpp", "machine/machine.hpp"),
    ("sim/trace/probe.cpp", "cpu/poll.hpp", "board/board.hpp"),
    ("python/native.cpp", "frontend/features.hpp", "frontend/board_target.hpp"),
]


def include_flags(command):
    args, flags, i = shlex.split(command), [], 0
    while i < len(args):
        if args[i] in ("-isystem", "-I", "-iquote"):
            flags += args[i:i + 2]
            i += 2
            continue
        if args[i].startswith(("-I", "-D", "-std=")):
            flags.append(args[i])
        i += 1
    return args[0], flags


def compiles(entry, header):
    compiler, flags = include_flags(entry["command"])
    done = subprocess.run([compiler, "-fsyntax-only", "-x", "c++", *flags, "-"], input=f'#include "{header}"\n',
                          cwd=entry["directory"], capture_output=True, text=True)
    return done.returncode == 0, done.stderr


def main():
    with open(os.path.join(BUILD, "compile_commands.json")) as f:
        commands = json.load(f)
    failures, checks = [], []
    for source, internal, public in CASES:
        entries = [e for e in commands if e["file"].endswith("/" + source)]
        if not entries:
            print(f"{source}: not part of this build (an option is off)")
            continue
        checks += [(source, entries[0], public, True), (source, entries[0], internal, False)]
    # The compilers run side by side.
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        results = list(pool.map(lambda c: compiles(c[1], c[2]), checks))
    for (source, _, header, wanted), (ok, errors) in zip(checks, results):
        if wanted and not ok:
            failures.append(f"{source} cannot include its dependency's {header}:\n{errors}")
        if ok and not wanted:
            failures.append(f"{source} can include {header}, internal to its module")
    checked = len(checks) // 2
    assert not failures, "\n".join(failures)
    assert checked, "no consumer of the cases is built"
    print(f"ok: {checked} consumers see public headers only")


if __name__ == "__main__":
    main()
