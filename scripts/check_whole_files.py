#!/usr/bin/env python3
"""Fails when a routine of the program makes a file that nobody vouches for.

A file the program writes whole (a method, a record, an export, a settings
file) is written through the replacement (UTL_SaveWholeFile, PltReplaceFile
and the writers built on them): a temporary file beside the target that
replaces it only when every byte reached the disk, never through a link. A
routine that opens a file to write it in place must have a reason to. Every
C++ source under veltar/src, platform/ and vistrel_dll/ is read line by line
and every routine that does either is held to a marker comment at the
routine itself:

  // whole-file test: <test file under tests/> <Suite>.<Case> [through <name>]
      on a routine that makes a whole file through the replacement: the test
      case that holds it to vtest::ExpectWholeFileWriter,
      ExpectSavesNeverFollowLinks or RunWithFilesThatCannotGrow. The test
      file must define that case (not a DISABLED_ one), the case must call
      one of those three, and the file must call the routine, or with
      "through" the name by which the test reaches it (a public routine
      over a helper of the file, an entry point over the routine). A long
      marker may put "through <name>" alone on the comment line below.

  // whole-file: <why this routine may write a file in place>
      on a routine that opens a file for writing in place (fopen with "w",
      "a", "r+" or a mode chosen elsewhere, open() with O_WRONLY, O_RDWR,
      O_CREAT, O_TRUNC or O_APPEND, fstream, creat, freopen, CreateFileW
      with a creating disposition, Qt's writers that open the file they are
      named): a log that grows while the program runs, a device, a new name
      only (O_EXCL), the open temporary of a replacement. The reason may go
      on in the comment lines below the marker.

A marker belongs to the routine in whose definition it stands, or, in the
comment lines directly above the line that begins a definition, to that
routine; so a routine renamed or moved keeps its marker with it. A routine
is what a line at column 0 begins: the name before its first parenthesis,
or a class's name, for whose member functions (indented) the class is the
routine. A routine with both kinds of writing carries both markers.

It fails on: a replacement with no test marker; an in-place open with no
reason; a marker on a routine that writes nothing of its kind (left behind
by a change); a test marker whose file, case, proof or call is missing (the
test renamed or removed); a comment that begins like a marker ("whole-file", maybe a word, a colon)
in neither form.

Run from anywhere: scripts/check_whole_files.py [repository root].
scripts/check_whole_files.py --self-test runs the rules on planted sources
in a temporary folder and fails when they let one through.
"""
import os
import re
import shutil
import sys
import tempfile

TREES = ("veltar/src", "platform", "vistrel_dll")
PROOFS = ("ExpectWholeFileWriter", "ExpectSavesNeverFollowLinks", "RunWithFilesThatCannotGrow")

# The ways a routine opens a file to write it in place.
MODES = [
    re.compile(r'\b(PLT_w?)?fopen\s*\(.*,\s*L?"(w|a|r\+)', re.A),
    re.compile(r'\b(PLT_w?)?fopen\s*\([^,]*,\s*(?!L?")[A-Za-z_]', re.A),  # a mode chosen elsewhere
    re.compile(r"\b(std::)?f?open(at)?\s*\(.*O_(WRONLY|RDWR|CREAT|TRUNC|APPEND)", re.A),
    re.compile(r"std::o?fstream|\bcreat\s*\(|\bfreopen\s*\(", re.A),
]
CREATE = re.compile(r"CreateFileW?\s*\(.*(CREATE_ALWAYS|CREATE_NEW|OPEN_ALWAYS|TRUNCATE_EXISTING)", re.A)
# Qt's writers, which open the file they are named themselves (the platform
# layer's).
QT = re.compile(r"setOutputFileName\s*\(|\bQSaveFile\b|\bQPdfWriter\b|(QIODevice|QFile)::(WriteOnly|ReadWrite|Append)"
                r"|\.save\s*\(\s*[^)\s]", re.A)
QT_WORDS = ("setOutputFileName", "QSaveFile", "QPdfWriter", "::WriteOnly", "::ReadWrite", "::Append", ".save")

# The ways a routine writes a whole file through a replacement: its own, one
# it is handed to begin, or the metafile calls', which write a named file so.
REPLACE = re.compile(r"UTL_SaveWholeFile\s*\(|\b(PltReplaceFile|ExportFile|WholeFile)\s+\w+\s*;"
                     r"|\bPltReplaceFile\s*&\s*\w+|make_unique<(PltReplaceFile|WholeFile)>", re.A)
METAFILE = re.compile(r"\b(CreateEnhMetaFileW|CopyEnhMetaFileW)\s*\(", re.A)

# A comment that begins like a marker ("whole-file", maybe a word, a colon).
MARKER = re.compile(r"//\s*whole-file\b((?:\s+\w+)?\s*:.*)$", re.A)
REASON = re.compile(r"^:\s*\S")
TESTED = re.compile(r"^\s+test:\s*(\S+\.cpp)\s+(\w+)\.(\w+)(?:\s+through\s+(\w+))?\s*$", re.A)
THROUGH = re.compile(r"^\s*//\s*through\s+(\w+)\s*$", re.A)
CLASS = re.compile(r"^(class|struct)\s+(\w+)[^;]*\{\s*$", re.A)
NOT_ROUTINES = ("return", "namespace", "struct", "class", "enum", "using", "typedef", "template", "extern",
                "static_assert", "#")


def is_word(c):
    return c.isascii() and (c.isalnum() or c == "_")


def defined_routine(line):
    """The routine a line at column 0 begins the definition of ("" for none):
    the name before its first parenthesis; for a class defined there, whose
    member functions follow indented, the class's name."""
    if not line or not (line[0].isascii() and (line[0].isalpha() or line[0] == "_")):
        return ""
    if line.startswith(("class ", "struct ")):
        m = CLASS.search(line)
        if m:
            return m.group(2)
    if line.startswith(NOT_ROUTINES):
        return ""
    end = line.find("(")
    if end < 0:
        return ""
    while end > 0 and line[end - 1] == " ":
        end -= 1
    begin = end
    while begin > 0 and is_word(line[begin - 1]):
        begin -= 1
    return line[begin:end]


def opens_in_place(code, statement):
    if ("open" in code or "fstream" in code or "creat" in code) and any(r.search(code) for r in MODES):
        return True
    if "CreateFile" in code and CREATE.search(statement):
        return True
    return any(w in code for w in QT_WORDS) and QT.search(code) is not None


def replaces(code):
    return (("WholeFile" in code or "ReplaceFile" in code or "ExportFile" in code) and REPLACE.search(code)
            is not None) or ("EnhMetaFileW" in code and METAFILE.search(code) is not None)


class Routine:
    def __init__(self, name, line):
        self.name, self.line = name, line
        self.replacing, self.in_place = [], []  # line numbers
        self.tests, self.reasons = [], []  # line numbers, with (file, suite, case, through) for a test


def scan(path, rel, faults):
    """The routines of one source file, with what they write and their markers."""
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    routines = [Routine("", 0)]
    owner = []  # a line's routine, by its index in routines
    for line in lines:
        name = defined_routine(line)
        if name:
            routines.append(Routine(name, len(owner) + 1))
        owner.append(len(routines) - 1)
    # A marker in the comment lines directly above a definition (and its
    # template line) is the definition's.
    marker_owner = list(owner)
    for index, r in enumerate(routines[1:], 1):
        k = r.line - 2
        while k >= 0 and lines[k].lstrip().startswith(("//", "template")):
            marker_owner[k] = index
            k -= 1
    for i, line in enumerate(lines):
        r = routines[owner[i]]
        cut = line.find("//")
        code = line if cut < 0 else line[:cut]
        statement = " ".join([code] + lines[i + 1:i + 3])
        if replaces(code):
            r.replacing.append(i + 1)
        elif opens_in_place(code, statement):
            r.in_place.append(i + 1)
        m = MARKER.search(line)
        if not m:
            continue
        r = routines[marker_owner[i]]
        rest = m.group(1)
        tested = TESTED.match(rest)
        if tested:
            file, suite, case, through = tested.groups()
            below = THROUGH.match(lines[i + 1]) if i + 1 < len(lines) and not through else None
            r.tests.append((i + 1, (file, suite, case, below.group(1) if below else through)))
        elif REASON.match(rest):
            r.reasons.append(i + 1)
        else:
            faults.append(f"{rel}:{i + 1}: a whole-file marker in neither form: \"// whole-file: <reason>\" or "
                          f"\"// whole-file test: <file under tests/> <Suite>.<Case> [through <name>]\"")
    return routines


def test_fault(root, tests, marker, routine):
    """Why a test marker does not hold its routine, or None."""
    file, suite, case, through = marker
    through = through or routine
    path = os.path.join(root, "tests", file)
    if file not in tests:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                tests[file] = f.read()
        except OSError:
            tests[file] = None
    text = tests[file]
    if text is None:
        return f"names tests/{file}, which is not there"
    if case.startswith("DISABLED_") or suite.startswith("DISABLED_"):
        return f"names {suite}.{case}, which never runs"
    m = re.search(r"^(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*%s\s*,\s*%s\s*\)" % (suite, case), text,
                  re.M)
    if not m:
        return f"names {suite}.{case}, which tests/{file} does not define"
    end = text.find("\n}", m.end())
    body = text[m.end():end if end >= 0 else len(text)]
    if not any(p in body for p in PROOFS):
        return f"{suite}.{case} proves nothing of it: it calls none of {', '.join(PROOFS)}"
    if not re.search(r"\b%s\b" % re.escape(through), text):
        return f"tests/{file} does not call {through}"
    return None


def check(root, minimum=True):
    """The faults of the sources under root, one line each."""
    faults, tests, files = [], {}, 0
    for tree in TREES:
        in_tree = 0
        for folder, dirs, names in os.walk(os.path.join(root, tree)):
            dirs.sort()
            for name in sorted(names):
                if not name.endswith(".cpp"):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                in_tree += 1
                for r in scan(path, rel, faults):
                    def where(line, r=r):
                        return f"{rel}:{line} ({r.name or 'outside any routine'})"
                    for line in r.replacing if not r.tests else ():
                        faults.append(where(line) + " writes a whole file through the replacement with no "
                                      "\"// whole-file test:\" marker naming the test that holds it")
                    for line in r.in_place if not r.reasons else ():
                        faults.append(where(line) + " opens a file to write it in place: write it whole "
                                      "through UTL_SaveWholeFile, or say why it may not be in a "
                                      "\"// whole-file:\" marker")
                    for line, marker in r.tests:
                        if not r.replacing:
                            faults.append(where(line) + " holds a test marker but makes no whole file")
                        else:
                            fault = test_fault(root, tests, marker, r.name)
                            if fault:
                                faults.append(where(line) + " " + fault)
                    for line in r.reasons if not r.in_place else ():
                        faults.append(where(line) + " gives a reason to write in place but opens nothing")
        if minimum and in_tree <= 10:
            faults.append(f"the sources were not found at {os.path.join(root, tree)}")
        files += in_tree
    if minimum and files <= 100:
        faults.append(f"the sources were not found under {root}")
    return faults


# ---- The self-test ---------------------------------------------------------

HELD = """\
#include <gtest/gtest.h>
TEST(Saves, TheReportIsWrittenWhole) {
    vtest::ExpectWholeFileWriter("SaveReport", [](const wchar_t* p) { return SaveReport(p); });
}

TEST(Saves, TheReportReadsBack) {
    EXPECT_EQ(SaveReport(L"x"), 0);
}
"""

SAVE = """\
// Writes the report.
// whole-file test: saves_test.cpp Saves.TheReportIsWrittenWhole
int SaveReport(const wchar_t* path) {
    return UTL_SaveWholeFile(path, true, [](FILE* f) { return std::fputs("x", f) >= 0; });
}
"""

LOG = """\
// whole-file: a log that grows while the program runs
void AppendLine(const char* line) {
    FILE* f = PLT_fopen("run.log", "a");
    Write(f, line);
}
"""

# name, sources (file under veltar/src -> text), test file's text, whether it
# passes, what the report says.
CASES = [
    ("the held save and the log with a reason", {"a.cpp": SAVE, "b.cpp": LOG}, HELD, True, ""),
    ("an fopen for writing without a reason",
     {"a.cpp": SAVE, "b.cpp": 'void Dump() {\n    FILE* f = fopen("dump.txt", "w");\n}\n'}, HELD, False,
     "b.cpp:2 (Dump) opens a file to write it in place"),
    ("open() with O_TRUNC, a mode chosen elsewhere, fstream and Qt's writer without a reason",
     {"b.cpp": "int A() {\n    int fd = open(p, O_WRONLY | O_TRUNC);\n}\nint B(const char* m) {\n"
               "    FILE* f = PLT_fopen(p, mode);\n}\nvoid C() {\n    std::ofstream out(p);\n}\n"
               "void D(QPrinter* q) {\n    q->setOutputFileName(name);\n}\n"}, HELD, False,
     ("b.cpp:2 (A) opens", "b.cpp:5 (B) opens", "b.cpp:8 (C) opens", "b.cpp:11 (D) opens")),
    ("the routine renamed, its marker with it",
     {"a.cpp": SAVE.replace("int SaveReport(", "int WriteTheReport(").replace(
         "Saves.TheReportIsWrittenWhole", "Saves.TheReportIsWrittenWhole through SaveReport")}, HELD, True, ""),
    ("the routine moved to another file, its marker with it, \"through\" on the line below",
     {"moved/c.cpp": "#include <x>\n\n" + SAVE.replace("int SaveReport(", "int WriteTheReport(").replace(
         "Saves.TheReportIsWrittenWhole", "Saves.TheReportIsWrittenWhole\n//     through SaveReport")}, HELD, True, ""),
    ("the routine renamed, its marker still naming it as the test's", {"a.cpp": SAVE.replace(
        "int SaveReport(", "int WriteTheReport(")}, HELD, False, "tests/saves_test.cpp does not call WriteTheReport"),
    ("a marker inside the routine, above the open",
     {"b.cpp": LOG.replace("// whole-file: a log that grows while the program runs\n", "").replace(
         "    FILE*", "    // whole-file: a log that grows while the program runs\n    FILE*")}, HELD, True, ""),
    ("a marker above a template's line, and one at the end of the open's line",
     {"b.cpp": "// whole-file: a log\ntemplate <typename T>\nvoid Log(T) {\n    FILE* f = PLT_fopen(p, \"a\");\n}\n"
               "void Trace() {\n    FILE* f = PLT_fopen(p, \"a\");  // whole-file: a trace that grows\n}\n"},
     HELD, True, ""),
    ("a reason left on the routine before",
     {"b.cpp": "// whole-file: a log\nvoid Other() {}\n\nvoid AppendLine() {\n    FILE* f = PLT_fopen(p, \"a\");\n}\n"},
     HELD, False, "b.cpp:5 (AppendLine) opens a file"),
    ("a replacement with no test marker",
     {"a.cpp": SAVE.replace("// whole-file test: saves_test.cpp Saves.TheReportIsWrittenWhole\n", "")}, HELD,
     False, "a.cpp:3 (SaveReport) writes a whole file through the replacement with no"),
    ("the test renamed", {"a.cpp": SAVE}, HELD.replace("TheReportIsWrittenWhole", "TheReportIsSaved"), False,
     "Saves.TheReportIsWrittenWhole, which tests/saves_test.cpp does not define"),
    ("a test that does not exist",
     {"a.cpp": SAVE.replace("Saves.TheReportIsWrittenWhole", "Saves.NoSuchCase")}, HELD, False,
     "names Saves.NoSuchCase"),
    ("a test file that does not exist",
     {"a.cpp": SAVE.replace("saves_test.cpp", "gone_test.cpp")}, HELD, False,
     "tests/gone_test.cpp, which is not there"),
    ("a disabled test", {"a.cpp": SAVE.replace("Saves.The", "Saves.DISABLED_The")},
     HELD.replace("Saves, The", "Saves, DISABLED_The"), False, "which never runs"),
    ("a test that proves nothing", {"a.cpp": SAVE.replace("TheReportIsWrittenWhole", "TheReportReadsBack")}, HELD,
     False, "Saves.TheReportReadsBack proves nothing of it"),
    ("a test that never calls the routine", {"a.cpp": SAVE.replace("SaveReport(", "SaveSummary(")}, HELD, False,
     "does not call SaveSummary"),
    ("a test marker on a routine that makes no whole file",
     {"a.cpp": SAVE.replace("UTL_SaveWholeFile(", "Fill(")}, HELD, False,
     "holds a test marker but makes no whole file"),
    ("a reason on a routine that opens nothing", {"b.cpp": LOG.replace('PLT_fopen("run.log", "a")', "stdout")}, HELD,
     False, "gives a reason to write in place but opens nothing"),
    ("a word on whole-file writes in a comment, which is no marker",
     {"a.cpp": SAVE.replace("// Writes the report.", "// whole-file writes go through the replacement")}, HELD, True,
     ""),
    ("a reason left empty", {"b.cpp": LOG.replace(": a log that grows while the program runs", ":")}, HELD, False,
     "a whole-file marker in neither form"),
    ("a misspelt marker", {"a.cpp": SAVE.replace("whole-file test:", "whole-file tests:")}, HELD, False,
     "a whole-file marker in neither form"),
]


def self_test():
    failed = 0
    for name, sources, test, passes, says in CASES:
        root = tempfile.mkdtemp(prefix="check_whole_files.")
        try:
            for file, text in sources.items():
                path = os.path.join(root, "veltar", "src", file)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            os.makedirs(os.path.join(root, "tests"))
            with open(os.path.join(root, "tests", "saves_test.cpp"), "w", encoding="utf-8") as f:
                f.write(test)
            faults = check(root, minimum=False)
        finally:
            shutil.rmtree(root)
        report = "\n".join(faults)
        says = (says,) if isinstance(says, str) else says
        if passes != (not faults) or any(s not in report for s in says):
            failed += 1
            print(f"self-test: {name}: expected {'no fault' if passes else repr(says)}, got:\n{report or 'no fault'}")
    print(f"self-test: {len(CASES) - failed} of {len(CASES)} cases as expected")
    return 1 if failed else 0


def main():
    if sys.argv[1:2] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} file write(s) or marker(s) at fault; the markers: {sys.argv[0]}'s docstring",
              file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
