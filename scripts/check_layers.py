#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, lowest first: platform/core, foundation, runtime, devices,
then model and the instrument drivers (both on devices), services, and on
top the data window, the method dialog and the application, in that order.
The GUI side (platform/gui, the window halves foundation/ui, runtime/ui and
devices/ui, the custom controls library) sits beside them: it may use
platform/core and the foundation, and only the top layers and the drivers'
own windows (a family's ui/ folder, built only with the GUI) may use it. The
controls' public header is the one exception below the top: the model and
the services send the graph control its messages through SendMessageW and
never link the library, so they may include vistrel_dll/src/vistrel.h;
the device pages (devices/ui) build their tables the same way and may
include vistrel.h and vistrel_dll/src/vistrel_table.h.

Inside the drivers, the family folders are ordered in levels (FAMILY_LEVELS,
as drivers/README.md shows them): a family may include the driver kit
(common/) and the families on the levels below its own, never one beside or
above it, so the arrows between families run one way; the kit includes no
family. A new family folder must be given its level here.
It also runs scripts/check_error_names.py (bare Windows error numbers
returned where an ERROR_ name exists).

Run from anywhere: scripts/check_layers.py [repository root].
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))

# Where a file lives -> its layer.
FOLDERS = [
    ("platform/core/", "core"),
    ("platform/gui/", "gui"),
    ("veltar/src/foundation/ui/", "foundation-ui"),
    ("veltar/src/foundation/", "foundation"),
    ("veltar/src/runtime/ui/", "runtime-ui"),
    ("veltar/src/runtime/", "runtime"),
    ("veltar/src/devices/ui/", "devices-ui"),
    ("veltar/src/devices/", "devices"),
    ("veltar/src/drivers/", "drivers"),
    ("veltar/src/model/", "model"),
    ("veltar/src/services/", "services"),
    ("veltar/src/datawin/", "datawin"),
    ("veltar/src/methoddlg/", "methoddlg"),
    ("veltar/src/app/", "app"),
    ("vistrel_dll/src/", "controls"),
]

# What an include names -> the layer it belongs to.
TARGETS = [
    ("platform/core/", "core"),
    ("platform/gui/", "gui"),
    ("veltar/src/foundation/ui/", "foundation-ui"),
    ("foundation/ui/", "foundation-ui"),
    ("veltar/src/foundation/", "foundation"),
    ("foundation/", "foundation"),
    ("runtime/ui/", "runtime-ui"),
    ("runtime/", "runtime"),
    ("devices/ui/", "devices-ui"),
    ("devices/", "devices"),
    ("drivers/", "drivers"),
    ("model/", "model"),
    ("services/", "services"),
    ("datawin/", "datawin"),
    ("methoddlg/", "methoddlg"),
    ("app/", "app"),
    ("vistrel_dll/src/vistrel.h", "controls-messages"),
    # The table control's messages and records: the device pages build
    # their info and trigger tables through them without linking the library.
    ("vistrel_dll/src/vistrel_table.h", "controls-messages"),
    ("vistrel_dll/", "controls"),
]

# The driver families by level, the highest first.
FAMILY_LEVELS = [
    ("ccd", "fluidics"),
    ("frame_b", "hash", "meters", "ri", "virtual"),
    ("dollar", "frame_a"),
]
FAMILY_LEVEL = {family: len(FAMILY_LEVELS) - i for i, level in enumerate(FAMILY_LEVELS) for family in level}
DRIVERS = "veltar/src/drivers/"
DRIVER_INCLUDE = re.compile(r"^(?:veltar/src/)?drivers/([^/]+)/")
BASE = {"core"}
ALLOWED = {
    "core": BASE,
    "gui": BASE | {"gui"},
    "controls": BASE | {"gui", "foundation", "controls", "controls-messages"},
    "foundation": BASE | {"foundation"},
    # The window halves of the foundation and the device framework sit
    # beside their headless libraries, on the GUI layer.
    "foundation-ui": BASE | {"gui", "foundation", "foundation-ui"},
    "runtime-ui": BASE | {"gui", "foundation", "foundation-ui", "runtime", "runtime-ui"},
    "devices-ui": BASE | {"gui", "foundation", "foundation-ui", "runtime", "devices", "devices-ui",
                          "controls-messages"},
    "runtime": BASE | {"foundation", "runtime"},
    "devices": BASE | {"foundation", "runtime", "devices"},
    # A driver's settings pages and on-line panel are built with the device
    # framework's window half, so drivers reach the GUI side as well.
    "drivers": BASE | {"foundation", "runtime", "devices", "drivers", "gui", "foundation-ui", "devices-ui",
                       "controls-messages"},
    "model": BASE | {"foundation", "runtime", "devices", "model", "controls-messages"},
    "services": BASE | {"foundation", "runtime", "devices", "model", "services", "controls-messages"},
}
# The three window libraries on top are ordered too: the method dialog uses
# the data window's file dialogs and plot choice, and the application both.
TOP = BASE | {"foundation", "runtime", "devices", "drivers", "model", "services", "gui", "controls",
              "controls-messages", "foundation-ui", "runtime-ui", "devices-ui"}
ALLOWED["datawin"] = TOP | {"datawin"}
ALLOWED["methoddlg"] = TOP | {"datawin", "methoddlg"}
ALLOWED["app"] = TOP | {"datawin", "methoddlg", "app"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(rel, table):
    for prefix, layer in table:
        if rel.startswith(prefix):
            return layer
    return None


def family_fault(rel, include):
    """Why a driver file may not include a header of another family, or None."""
    if not rel.startswith(DRIVERS):
        return None
    parts = rel[len(DRIVERS):].split("/")
    m = DRIVER_INCLUDE.match(include)
    if len(parts) < 2 or not m:
        return None  # the registry table beside the families, or no driver header
    family, target = parts[0], m.group(1)
    if target == family:
        return None
    if family == "common":
        return f"the driver kit includes the {target}/ family"
    if target == "common":
        return None
    for name in (family, target):
        if name not in FAMILY_LEVEL:
            return f"{name}/ has no level in FAMILY_LEVELS"
    if FAMILY_LEVEL[target] >= FAMILY_LEVEL[family]:
        return (f"family {family}/ (level {FAMILY_LEVEL[family]}) includes {target}/ "
                f"(level {FAMILY_LEVEL[target]}), not below it")
    return None


def main():
    bad = []
    for prefix, layer in FOLDERS:
        top = os.path.join(ROOT, prefix)
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".hpp", ".cc")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, ROOT)
                # A sub-folder with a layer of its own (foundation/ui) is
                # checked under that layer.
                if layer_of(rel, FOLDERS) != layer:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        fault = family_fault(rel.replace(os.sep, "/"), m.group(1))
                        if fault:
                            bad.append(f"{rel}:{number}: {fault}: {m.group(1)}")
                        target = layer_of(m.group(1), TARGETS)
                        if target is None:
                            # A header beside the file ("moc_*.h", "x_internal.h").
                            continue
                        if target not in ALLOWED[layer]:
                            bad.append(f"{rel}:{number}: {layer} includes {m.group(1)} ({target})")
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} include(s) from a lower layer into a higher one", file=sys.stderr)
    # The sibling check of error names runs here too, so whatever runs this
    # check (CI, hooks) runs both.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import check_error_names
    check_error_names.ROOT = ROOT
    names_failed = check_error_names.main() != 0
    return 1 if bad or names_failed else 0


if __name__ == "__main__":
    sys.exit(main())
