#!/usr/bin/env python3
"""Fails on a bare Windows error number returned where its ERROR_ name exists.

Results such as "6 for a null argument" or "14 when memory runs out" are
written with their names (ERROR_INVALID_HANDLE, ERROR_OUTOFMEMORY), so a
reader sees an error where a bare 6 could be a count or a size. A
`return <n>;` is reported when n is the value of an ERROR_ constant of
platform/core/winerror.h other than 0, 1 and 2 (the small results of many
routines: done, refused, failed) and either

  - the function (or lambda) it is in returns an ERROR_ name elsewhere, so
    its results are error codes, or
  - it is the guard of an argument or an allocation: `if (...) return n;`
    whose condition tests for null (`== nullptr`, `== NULL`, `!name`,
    `!call(...)`).

`case x: return n;` lines are tables (key codes, sizes, exit statuses) and
are never reported.

Run from anywhere: scripts/check_error_names.py [repository root].
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
FOLDERS = ["platform", "veltar/src", "vistrel_dll/src"]
SMALL = {0, 1, 2}

RETURN = re.compile(r"\breturn\s+(\d+)\s*;")
GUARD = re.compile(r"\bif\s*\((?P<cond>.*)\)\s*return\s+\d+\s*;")
NULL_TEST = re.compile(r"==\s*(nullptr|NULL)\b|(^|[^!=<>])!\s*[A-Za-z_(]")
LABEL = re.compile(r"\b(case\b[^:;{}]*|default)\s*:\s*$")
NAMED_RETURN = re.compile(r"\breturn\s+ERROR_[A-Z0-9_]+\s*;")


def error_numbers():
    path = os.path.join(ROOT, "platform/core/winerror.h")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return {int(m.group(2)): m.group(1) for m in re.finditer(r"#define\s+(ERROR_\w+)\s+(\d+)L?\b", text)}


def blank_out(text):
    """Comments and literals become spaces; lines and columns stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_spans(code):
    """(start, end) offsets of every function and lambda body, innermost last."""
    spans, stack = [], []
    for i, c in enumerate(code):
        if c == "{":
            head = code[max(0, i - 400):i]
            head = re.split(r"[;{}]", head)[-1].strip()
            head = re.sub(r"(\b(const|noexcept|override|final|mutable)\b|->\s*[\w:<>*&\s]+)\s*$", "", head).strip()
            # A body follows the ")" of a parameter list (not of an if or a
            # loop) or the "]" of a lambda without parameters.
            is_function = (head.endswith(")") and not _statement_head(head)) or head.endswith("]")
            stack.append((i, is_function))
        elif c == "}" and stack:
            start, is_function = stack.pop()
            if is_function:
                spans.append((start, i))
    return spans


def _statement_head(head):
    # "if (...)", "while (...)", "switch (...)" and friends open blocks, not bodies.
    depth = 0
    for k in range(len(head) - 1, -1, -1):
        if head[k] == ")":
            depth += 1
        elif head[k] == "(":
            depth -= 1
            if depth == 0:
                return re.search(r"\b(if|for|while|switch|catch)\s*$", head[:k]) is not None
    return False


def main():
    names = error_numbers()
    bad = []
    for folder in FOLDERS:
        for top, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(top, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    code = blank_out(f.read())
                spans = function_spans(code)
                line_starts = [0] + [m.end() for m in re.finditer("\n", code)]
                lines = code.split("\n")
                for m in RETURN.finditer(code):
                    value = int(m.group(1))
                    if value in SMALL or value not in names:
                        continue
                    number = next(k for k in range(len(line_starts) - 1, -1, -1) if line_starts[k] <= m.start())
                    line = lines[number]
                    if LABEL.search(code[line_starts[number]:m.start()]):
                        continue
                    inner = [s for s in spans if s[0] < m.start() < s[1]]
                    body = code[inner[-1][0]:inner[-1][1]] if inner else ""
                    guard = GUARD.search(line)
                    if NAMED_RETURN.search(body) or (guard and NULL_TEST.search(guard.group("cond"))):
                        rel = os.path.relpath(path, ROOT)
                        bad.append(f"{rel}:{number + 1}: return {value}; is {names[value]}")
    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} bare error number(s) returned where the ERROR_ name exists", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
