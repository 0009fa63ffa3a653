#!/usr/bin/env python3
"""The program registers every resource script under its one instance, so a
dialog, menu or icon number used by two scripts would leave which template
opens to the order of registration. Fails, naming them, when two scripts (or
one script twice) define the same kind of resource under the same number."""
import collections
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.')
resources = root / 'veltar' / 'resources'
numbers = {}
for header in sorted(resources.glob('*.h')):
    for m in re.finditer(r'^\s*#define\s+(\w+)\s+(\d+)\b', header.read_text(errors='replace'), re.M):
        numbers[m.group(1)] = int(m.group(2))

kinds = {'DIALOG': 'dialog', 'DIALOGEX': 'dialog', 'MENU': 'menu', 'MENUEX': 'menu', 'ICON': 'icon',
         'BITMAP': 'bitmap', 'CURSOR': 'cursor', 'ACCELERATORS': 'accelerators', 'RCDATA': 'data'}
seen = collections.defaultdict(list)
for script in sorted(resources.glob('*.rc')):
    for m in re.finditer(r'^(\w+)\s+(' + '|'.join(kinds) + r')\b', script.read_text(errors='replace'), re.M):
        name = m.group(1)
        key = (kinds[m.group(2)], numbers.get(name, int(name) if name.isdigit() else name))
        seen[key].append(f'{script.name}:{name}')

clashes = {k: v for k, v in seen.items() if len(v) > 1}
for (kind, number), where in sorted(clashes.items(), key=str):
    print(f'{kind} {number} is defined more than once: {", ".join(where)}')
sys.exit(1 if clashes else 0)
