#!/usr/bin/env python3
"""Every translation unit of a configured build through the compiler's front
end alone (-fsyntax-only), with the build's own flags: the warnings the
parser gives (missing initialisers, the linkage of a class's fields, unused
names, ...) at a fraction of a whole build's cost. Fails, listing them, when
any unit says anything.

    check_gcc_warnings.py BUILD_FOLDER JOBS

The folder is configured, not built, and without precompiled headers (here
loading one costs about what it saves): the resource tables the build would
generate are generated first, with only their compiler built.

Most of a unit's time goes to the headers it parses, so the units of one set
of flags are checked several to a batch, a file that includes them one after
the other, as far as no name is defined at the top level (an unnamed
namespace's constants and helpers, enumerators, macros) by two of them. A
batch that says anything, a clash those names did not show or a real
warning, is checked again unit by unit, and only those runs count: a unit's
warning is never lost, unless a neighbour's macro or using-directive changed
its code. A unit without a neighbour, and the build's own generated units
(unity batches, resource tables), are checked alone.
"""
import json
import os
import re
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

BATCH_SIZE = 8

# Top-level definitions as the project writes them: at column 0 (namespace
# contents are not indented), with every name given a value or listed in an
# enumeration on such a line, enumerators of a longer enumeration, and macros.
DEFINITION = re.compile(r"^(?:[A-Za-z_][\w:<>,*&\s]*?[\s*&])?([A-Za-z_]\w*)\s*[(=\[{;]")
TYPE = re.compile(r"^(?:struct|class|union|enum(?:\s+class)?|using)\s+([A-Za-z_]\w*)")
LISTED = re.compile(r"(?<![.\w])([A-Za-z_]\w*)\s*(?==|,|\s*})")
MACRO = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)")
ENUMERATOR = re.compile(r"^\s+([A-Za-z_]\w*)\s*(?:=|,|$)")
KEYWORDS = {"auto", "bool", "char", "class", "const", "constexpr", "double", "enum", "extern", "false", "float", "for",
            "if", "inline", "int", "long", "namespace", "nullptr", "return", "short", "signed", "sizeof", "static",
            "static_assert", "struct", "switch", "template", "true", "typedef", "union", "unsigned", "using", "void",
            "wchar_t", "while"}


def definitions(path):
    """The names a file defines at its top level."""
    names = set()
    in_enum = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            macro = MACRO.match(line)
            if macro:
                names.add(macro.group(1))
                continue
            if in_enum:
                in_enum = not line.startswith("}")
                enumerator = ENUMERATOR.match(line)
                if enumerator:
                    names.add(enumerator.group(1))
                continue
            if not line or line[0] in " \t}#/":
                continue
            if line.startswith("enum") and "}" not in line:
                in_enum = True
            found = TYPE.match(line) or DEFINITION.match(line)
            if found and not re.match(r"^(?:struct|class|union)\s+\w+\s*;", line):
                names.add(found.group(1))
            if line.startswith(("enum", "const", "static const")):
                names.update(LISTED.findall(line.split("{", 1)[-1] if line.startswith("enum") else line))
    return names - KEYWORDS


def flags(unit):
    """The unit's command without its source and object."""
    args = shlex.split(unit["command"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a != "-c" and a != unit["file"]:
            out.append(a)
    return tuple(out)


def batches(units, size):
    """Units of one set of flags, first fit, no name defined twice in a batch."""
    groups = {}
    for u in units:
        groups.setdefault((u["directory"], flags(u)), []).append(u)
    made = []
    for (directory, args), members in groups.items():
        open_batches = []
        for u in members:
            names = definitions(u["file"])
            for b in open_batches:
                if len(b["units"]) < size and not b["names"] & names:
                    b["units"].append(u)
                    b["names"] |= names
                    break
            else:
                open_batches.append({"units": [u], "names": names, "directory": directory, "flags": args})
        made.extend(open_batches)
    return made


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    return done.returncode != 0 or bool((done.stdout + done.stderr).strip()), done.stdout + done.stderr


def alone(unit):
    return run(shlex.split(unit["command"]) + ["-fsyntax-only"], unit["directory"])


def generate(build, units):
    """The generated sources among the units, made by their own commands (in
    the build a target's generated file waits for every library it links).
    False, having said why, when one cannot be made."""
    inside = os.path.join(build, "generated") + os.sep
    generated = [u["file"] for u in units if u["file"].startswith(inside)]
    steps = [["ninja", "-C", build, "tools/rc_compile/rc_compile"]] if generated else []
    for path in generated:
        command = subprocess.run(["ninja", "-C", build, "-t", "commands", "-s", os.path.relpath(path, build)],
                                 check=True, capture_output=True, text=True).stdout.strip()
        steps.append(["sh", "-c", command])
    for step in steps:
        done = subprocess.run(step, cwd=build, capture_output=True, text=True)
        if done.returncode != 0:
            sys.stdout.write(done.stdout + done.stderr)
            return False
    return True


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2])
    start = time.monotonic()
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        units = json.load(f)
    # What automatic moc writes: the program has no classes for moc, so the
    # file is only the tool's placeholder, which a build alone makes.
    units = [u for u in units if "_autogen" + os.sep not in u["file"]]
    if not generate(build, units):
        return 1
    inside = build + os.sep
    grouped = batches([u for u in units if not u["file"].startswith(inside)], BATCH_SIZE)
    lone = [u for u in units if u["file"].startswith(inside)] + [b["units"][0] for b in grouped if len(b["units"]) == 1]
    grouped = [b for b in grouped if len(b["units"]) > 1]
    folder = os.path.join(build, "warning-batches")
    os.makedirs(folder, exist_ok=True)
    for n, b in enumerate(grouped):
        b["path"] = os.path.join(folder, f"batch_{n}.cpp")
        with open(b["path"], "w", encoding="utf-8") as f:
            f.writelines(f'#include "{u["file"]}"\n' for u in b["units"])

    with ThreadPoolExecutor(jobs) as pool:
        # The lone units first, among them the build's unity batches, the
        # longest of all: the batches then fill the cores to the end.
        lone_checks = [pool.submit(alone, u) for u in lone]
        batch_checks = [pool.submit(run, list(b["flags"]) + ["-fsyntax-only", b["path"]], b["directory"])
                        for b in grouped]
        again = [u for check, b in zip(batch_checks, grouped) if check.result()[0] for u in b["units"]]
        checks = lone_checks + [pool.submit(alone, u) for u in again]
        said = [(u["file"], check.result()[1]) for check, u in zip(checks, lone + again) if check.result()[0]]
    for path, text in said:
        sys.stdout.write(f"== {path}\n{text}")
    print(f"{len(units)} translation units, {len(units) - len(lone)} in {len(grouped)} batches ({len(again)} of them "
          f"again alone), {time.monotonic() - start:.0f} s: {len(said)} with diagnostics")
    return 1 if said else 0


if __name__ == "__main__":
    sys.exit(main())
