#!/usr/bin/env python3
"""Runs test programs whole, side by side, and names every case.

Each run has an empty home folder of its own, so that what one program keeps
in the user's settings cannot change another's results.

Each program runs once, whole (in a shuffled order with --shuffle), so one
pass checks both that every case passes and that no case leans on what an
earlier one left behind. Every case is reported by name. A program that fails
is run again case by case, each case alone and once more if it fails alone,
as CTest would: a case that fails alone twice is named as the failure. When
every case passes alone, the whole program runs once more in the same order
(same seed): failing again, it is an order dependence and fails with its
seed; passing, the first run lost a race on a loaded machine: it is let
pass, but every case that failed before passing on a second try is named
again under RETRIED at the end, so no race hides behind the retry.

A skipped case fails the run unless its message starts with the words
"unavailable here: ", by which a test says it needs what this machine or
this build cannot have (root, a network namespace of its own, a real X
server, a library that does not load under the sanitizers). Anything the
dependency script installs (a locale, Octave, openssl) is never a reason to
skip. --allow-skips lets every skip pass, for runs by hand on a machine
that lacks some of it.

The programs come from the manifest the build writes (tests/test_programs.tsv:
name, program, working folder, resource lock, 1 for a program that runs with
nothing beside it, environment). Programs that hold the same lock never run
at the same time. The longest programs of the last run (kept in the build
folder, or for a first run the times given with --expected) start first, so
the last minutes are not one long program alone.
"""

import argparse
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

RUN = re.compile(r"^\[ RUN      \] (\S+)$")
OK = re.compile(r"^\[       OK \] (\S+) \((\d+) ms\)$")
FAILED = re.compile(r"^\[  FAILED  \] (\S+) \((\d+) ms\)$")
SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \((\d+) ms\)$")
SKIP_NOTE = re.compile(r"^\S*:\d+: Skipped$")
UNAVAILABLE = "unavailable here: "


class Program:
    def __init__(self, name, path, workdir, lock, serial, env):
        self.name, self.path, self.workdir = name, path, workdir
        self.lock, self.serial, self.env = lock or None, serial, env
        self.filter = None


def read_manifest(path):
    programs = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, prog, workdir, lock, serial, env = (line.split("\t") + [""] * 6)[:6]
            envs = dict(e.split("=", 1) for e in env.split(";") if e)
            programs.append(Program(name, prog, workdir, lock, serial == "1", envs))
    return programs


def read_times(path):
    """{program: seconds} of a file of 'name seconds' lines ('#' starts a
    comment); empty when the file is missing."""
    times = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                name, _, secs = line.split("#")[0].strip().partition(" ")
                try:
                    times[name] = float(secs)
                except ValueError:
                    pass
    return times


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run(cmd, env, cwd, timeout, log):
    """Runs cmd in a process group of its own (so a time-out ends its
    children too), with a home folder of its own; returns (exit code or None
    on time-out, seconds)."""
    # What one program leaves in the user's settings (Qt's dialogs keep their
    # choices in ~/.config) must not reach another: each run starts from an
    # empty home folder.
    env = dict(env)
    home = log + ".home"
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env["HOME"] = home
    for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env.pop(var, None)
    start = time.monotonic()
    with open(log, "wb") as out:
        proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            code = proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_group(proc)
            proc.wait()
            code = None
    shutil.rmtree(home, ignore_errors=True)
    return code, time.monotonic() - start


def read_cases(log, skip_why=None):
    """Case results of a gtest log: {name: (state, ms)}, and the case that
    was running when the program ended, if any. With a dict as skip_why,
    the message of every skipped case goes into it."""
    results, running, note = {}, None, None
    with open(log, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            m = RUN.match(line)
            if m:
                running, note = m.group(1), None
                continue
            if running and SKIP_NOTE.match(line):
                note = []
                continue
            for state, pat in (("ok", OK), ("FAILED", FAILED), ("skipped", SKIPPED)):
                m = pat.match(line)
                if m:
                    results[m.group(1)] = (state, int(m.group(2)))
                    if state == "skipped" and skip_why is not None:
                        skip_why[m.group(1)] = " ".join(note or []).strip()
                    running, note = None, None
                    break
            else:
                if note is not None:
                    note.append(line)
    return results, running


def list_cases(prog, env, gfilter):
    cmd = [prog.path, "--gtest_list_tests"] + ([f"--gtest_filter={gfilter}"] if gfilter else [])
    out = subprocess.run(cmd, env=env, cwd=prog.workdir, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, timeout=120).stdout
    cases, suite = [], None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            cases.append(suite + line.split("#")[0].strip())
    return cases


def sanitizer_report(log):
    with open(log, errors="replace") as f:
        return any("WARNING: ThreadSanitizer" in line or "ERROR: ThreadSanitizer" in line
                   or "ERROR: AddressSanitizer" in line or "runtime error:" in line for line in f)


def tail(path, lines=200):
    with open(path, errors="replace") as f:
        text = f.readlines()
    return "".join(text[-lines:])


def failure_text(path, cases, lines=150, tail_lines=200):
    """The output of each failed case, from its start to its verdict, where
    it starts before the tail shown beside it: in a program with many cases
    the tail of the whole run has long scrolled past a failure in the middle
    of it."""
    with open(path, errors="replace") as f:
        text = f.readlines()
    out = []
    for case in cases:
        start = next((i for i, line in enumerate(text) if line.startswith("[ RUN      ] " + case + "\n")), None)
        if start is None or start >= len(text) - tail_lines:
            continue
        end = next((i for i in range(start + 1, len(text)) if text[i].startswith("[  FAILED  ] " + case)),
                   len(text) - 1)
        block = text[start:end + 1]
        if len(block) > lines:
            block = block[:lines // 2] + [f"... {len(block) - lines} lines left out ...\n"] + block[-lines // 2:]
        out += block
    return "".join(out)


class Runner:
    def __init__(self, args, programs):
        self.args, self.programs = args, programs
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.running, self.held = set(), set()
        self.passed = self.failed = self.skipped = 0
        self.bad = []
        self.retried = []  # "program: case" of every case that passed only on a second try
        self.allowed_skips = []
        self.durations = {}
        # Absolute: each program runs in its own folder, and its home folder
        # lies under this one.
        self.logdir = os.path.abspath(args.log_dir or tempfile.mkdtemp(prefix="veltar-tests-"))
        os.makedirs(self.logdir, exist_ok=True)

    def env_for(self, prog):
        env = dict(os.environ)
        env.update(prog.env)
        for item in self.args.env:
            k, v = item.split("=", 1)
            env[k] = v
        return env

    def command(self, prog, seed, gfilter):
        cmd = [prog.path]
        if self.args.shuffle:
            cmd += ["--gtest_shuffle", f"--gtest_random_seed={seed}"]
        if gfilter:
            cmd.append(f"--gtest_filter={gfilter}")
        return self.args.wrap + cmd

    def say(self, text):
        with self.lock:
            sys.stdout.write(text)
            sys.stdout.flush()

    def one_program(self, prog):
        args = self.args
        seed = args.seed or random.randint(1, 99999)
        env = self.env_for(prog)
        log = os.path.join(self.logdir, prog.name + ".log")
        gfilter = prog.filter
        code, secs = run(self.command(prog, seed, gfilter), env, prog.workdir, args.timeout, log)
        why_skipped = {}
        results, running = read_cases(log, why_skipped)
        self.durations[prog.name] = secs
        how = f"seed {seed}" if args.shuffle else "in order"
        report = []
        if code == 0:
            counts = self.count(results)
            report.append(f"{prog.name}: {counts[0]} passed, 0 failed, {counts[2]} skipped"
                          f" in {secs:.1f} s ({how})\n")
            report += self.case_lines(prog, results)
            self.say("".join(report))
            return self.judge_skips(prog, results, why_skipped)
        why = "timed out" if code is None else f"exit code {code}"
        if running:
            why += f" during {running}"
        if args.strict and sanitizer_report(log):
            counts = self.count(results)
            with self.lock:
                self.failed += 0 if counts[1] else 1
                self.bad.append(f"{prog.name}: {why}")
            report.append(f"{prog.name}: whole run ({how}) failed after {secs:.1f} s, {why}:\n")
            report.append(self.indent(tail(log, 400)))
            report += self.case_lines(prog, results)
            self.say("".join(report))
            return False
        report.append(f"{prog.name}: whole run ({how}) failed after {secs:.1f} s, {why};"
                      f" running each case alone\n")
        first_failures = sorted(c for c, (st, _) in results.items() if st == "FAILED")
        if running and running not in first_failures:
            first_failures.append(running)
        report.append(self.indent(failure_text(log, first_failures)))
        report.append(self.indent(tail(log)))
        self.say("".join(report))
        # Case by case, as CTest runs them: each alone, once more if it fails.
        cases = list_cases(prog, env, gfilter)
        failures = []
        per_case = {}
        for case in cases:
            for attempt in (1, 2):
                clog = os.path.join(self.logdir, f"{prog.name}.{re.sub(r'[^A-Za-z0-9_.-]', '_', case)}.log")
                ccode, csecs = run(args.wrap + [prog.path, f"--gtest_filter={case}"], env, prog.workdir,
                                   args.case_timeout, clog)
                if ccode == 0:
                    alone, _ = read_cases(clog, why_skipped)
                    if alone.get(case, ("ok",))[0] == "skipped":
                        per_case[case] = ("skipped", int(csecs * 1000))
                    elif attempt == 1:
                        per_case[case] = ("ok", int(csecs * 1000))
                    else:
                        per_case[case] = ("ok (second try)", int(csecs * 1000))
                        with self.lock:
                            self.retried.append(f"{prog.name}: {case} (failed alone, passed alone on a second try)")
                    break
            else:
                cwhy = "timed out" if ccode is None else f"exit code {ccode}"
                failures.append(case)
                per_case[case] = ("FAILED", int(csecs * 1000))
                self.say(f"{prog.name}: {case} fails alone ({cwhy}, twice):\n" + self.indent(tail(clog)))
        report = self.case_lines(prog, per_case)
        if failures:
            with self.lock:
                self.bad.append(f"{prog.name}: " + ", ".join(failures))
            counts = self.count(per_case)
            report.insert(0, f"{prog.name}: {counts[0]} passed, {counts[1]} failed alone\n")
            self.say("".join(report))
            self.judge_skips(prog, per_case, why_skipped)
            return False
        # Every case passes alone: the order (or a lost race) failed it.
        again = os.path.join(self.logdir, prog.name + ".again.log")
        code2, secs2 = run(self.command(prog, seed, gfilter), env, prog.workdir, args.timeout, again)
        if code2 != 0:
            results_again, running_again = read_cases(again, why_skipped)
            second_failures = sorted(c for c, (st, _) in results_again.items() if st == "FAILED")
            if running_again and running_again not in second_failures:
                second_failures.append(running_again)
            with self.lock:
                self.bad.append(f"{prog.name}: fails whole with --gtest_shuffle --gtest_random_seed={seed}"
                                " though every case passes alone (order dependence); failing: "
                                + (", ".join(first_failures) or "none named") + " then "
                                + (", ".join(second_failures) or "none named"))
            report.insert(0, f"{prog.name}: every case passes alone, but the whole run fails again with"
                             f" seed {seed}: an order dependence\n")
            report.append(self.indent(tail(again)))
            # The program's order counts as one failure.
            with self.lock:
                self.failed += 1
            self.say("".join(report))
            return False
        results2, _ = read_cases(again, why_skipped)
        counts = self.count(results2)
        report = [f"{prog.name}: {counts[0]} passed, 0 failed, {counts[2]} skipped ({how}); the first whole"
                  " run failed once but passed again in the same order and every case passes alone:"
                  " a lost race, not an order dependence\n"] + self.case_lines(prog, results2)
        self.say("".join(report))
        with self.lock:
            self.retried += [f"{prog.name}: {c} (failed in the whole run ({how}), passed on the rerun)"
                             for c in first_failures]
        return self.judge_skips(prog, results2, why_skipped)

    def judge_skips(self, prog, results, why_skipped):
        """False when a case skipped for a reason other than something this
        machine or build cannot have (see the module's text)."""
        refused = []
        for case, (state, _) in sorted(results.items()):
            if state != "skipped":
                continue
            why = why_skipped.get(case, "")
            line = f"{prog.name}: {case} skipped: {why or '(no reason given)'}"
            if why.startswith(UNAVAILABLE) or self.args.allow_skips:
                with self.lock:
                    self.allowed_skips.append(line)
            else:
                refused.append(line)
        if refused:
            with self.lock:
                self.bad += refused
            self.say("".join(f"{line} -- a skip the machine could avoid\n" for line in refused))
        return not refused

    def count(self, results):
        p = sum(1 for s, _ in results.values() if s.startswith("ok"))
        f = sum(1 for s, _ in results.values() if s == "FAILED")
        k = sum(1 for s, _ in results.values() if s == "skipped")
        with self.lock:
            self.passed += p
            self.failed += f
            self.skipped += k
        return p, f, k

    def case_lines(self, prog, results):
        return [f"  {state:7} {prog.name} {case} ({ms} ms)\n" for case, (state, ms) in sorted(results.items())]

    @staticmethod
    def indent(text):
        return "".join("    | " + line + ("" if line.endswith("\n") else "\n") for line in text.splitlines(True))

    # Scheduling: the longest first; a lock held by one program at a time; a
    # serial program alone.
    def can_start(self, prog):
        if prog.serial:
            return not self.running
        if any(p.serial for p in self.running):
            return False
        return not (prog.lock and prog.lock in self.held)

    def worker(self, queue, ok_flags):
        while True:
            with self.cond:
                while True:
                    if not queue:
                        return
                    pick = next((p for p in queue if self.can_start(p)), None)
                    if pick is not None:
                        break
                    self.cond.wait()
                queue.remove(pick)
                self.running.add(pick)
                if pick.lock:
                    self.held.add(pick.lock)
            try:
                ok = self.one_program(pick)
            except Exception as e:  # a runner fault fails the run, never passes it
                self.say(f"{pick.name}: runner error {e!r}\n")
                ok = False
                with self.lock:
                    self.bad.append(f"{pick.name}: runner error")
            with self.cond:
                ok_flags.append(ok)
                self.running.discard(pick)
                if pick.lock:
                    self.held.discard(pick.lock)
                self.cond.notify_all()

    def run_all(self, history, expected):
        # The times of this build folder's last run first; in a fresh clone
        # the times kept in the source tree; for a program in neither, its
        # size at the seconds a megabyte of the known programs take (the
        # large ones hold the most cases). A long program that waits much
        # but is small would otherwise start last and end alone.
        known = {p.name: history.get(p.name, expected.get(p.name)) for p in self.programs}
        sized = [(t, os.path.getsize(p.path)) for p in self.programs if (t := known[p.name]) is not None]
        per_byte = sum(t for t, _ in sized) / max(1, sum(b for _, b in sized)) if sized else 1e-9

        def weight(p):
            if p.serial:  # alone, so before the others start
                return float("inf")
            if known[p.name] is not None:
                return known[p.name]
            return os.path.getsize(p.path) * per_byte
        order = sorted(self.programs, key=lambda p: -weight(p))
        queue = list(order)
        ok_flags = []
        threads = [threading.Thread(target=self.worker, args=(queue, ok_flags)) for _ in range(self.args.jobs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return all(ok_flags) and len(ok_flags) == len(self.programs)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("manifest")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--shuffle", action="store_true", help="each program in a shuffled order")
    ap.add_argument("--seed", type=int, default=0, help="one seed for every program (default: one each)")
    ap.add_argument("--only", action="append", default=[], help="program[:gtest filter]; repeatable")
    ap.add_argument("--env", action="append", default=[], help="KEY=VALUE over the manifest's; repeatable")
    ap.add_argument("--wrap", default="", help="command put before each program (e.g. a time-out wrapper)")
    ap.add_argument("--timeout", type=float, default=1200, help="seconds for one whole program")
    ap.add_argument("--case-timeout", type=float, default=120, help="seconds for one case alone")
    ap.add_argument("--expected", help="file of 'program seconds' lines: the order of a first run in a"
                    " build folder (later runs go by the folder's own last times)")
    ap.add_argument("--log-dir")
    ap.add_argument("--strict", action="store_true",
                    help="a whole run with a sanitizer's report fails at once, without the case-by-case run"
                         " or a second try (ThreadSanitizer: a report is a finding, never a lost race)")
    ap.add_argument("--allow-skips", action="store_true",
                    help="let every skipped case pass (by default only those 'unavailable here: ' do)")
    ap.add_argument("--label", default="tests", help="word before the closing count")
    ap.add_argument("--counts", help="file to which 'label passed failed skipped' is appended")
    args = ap.parse_args()
    args.wrap = shlex.split(args.wrap)

    programs = read_manifest(args.manifest)
    if args.only:
        by_name = {p.name: p for p in programs}
        chosen = []
        for item in args.only:
            name, _, gfilter = item.partition(":")
            if name not in by_name:
                sys.exit(f"run_tests: no test program {name} in {args.manifest}")
            by_name[name].filter = gfilter or None
            chosen.append(by_name[name])
        programs = chosen
    missing = [p.path for p in programs if not os.path.exists(p.path)]
    if missing:
        sys.exit("run_tests: not built: " + " ".join(missing))

    history_file = os.path.join(os.path.dirname(os.path.abspath(args.manifest)), f".{args.label}-durations")
    history = read_times(history_file)
    expected = read_times(args.expected) if args.expected else {}

    runner = Runner(args, programs)
    start = time.monotonic()
    ok = runner.run_all(history, expected)
    history.update(runner.durations)
    with open(history_file, "w") as f:
        for name, secs in sorted(history.items()):
            f.write(f"{name} {secs:.1f}\n")
    longest = sorted(runner.durations.items(), key=lambda kv: -kv[1])[:5]
    print(f"{len(programs)} programs in {time.monotonic() - start:.0f} s; longest: "
          + ", ".join(f"{n} {s:.0f} s" for n, s in longest))
    for line in sorted(runner.allowed_skips):
        print("SKIPPED " + line)
    for line in sorted(runner.retried):
        print("RETRIED " + line)
    for line in runner.bad:
        print("FAILED " + line)
    print(f"{args.label}: {runner.passed} passed, {runner.failed} failed, {runner.skipped} skipped,"
          f" {len(runner.retried)} retried")
    if args.counts:
        with open(args.counts, "a") as f:
            f.write(f"{args.label} {runner.passed} {runner.failed} {runner.skipped}\n")
        # The names again beside the counts, so that the run's last lines say
        # what failed or needed a second try without the whole log.
        with open(args.counts + ".names", "a") as f:
            for line in sorted(runner.retried):
                f.write(f"RETRIED {args.label} {line}\n")
            for line in runner.bad:
                f.write(f"FAILED {args.label} {line}\n")
    return 0 if ok and not runner.bad else 1


if __name__ == "__main__":
    sys.exit(main())
