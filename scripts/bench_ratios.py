#!/usr/bin/env python3
"""Prints one table of the speed ratios: path, ours, baseline, ratio, spread, goal.

Reads the JSON files that scripts/bench.sh --ratios writes (one per
benchmark program, every repetition and their aggregates) and pairs each of
our measurements with the baseline measured beside it in the same run. A
ratio above 1 means ours is faster (or cheaper) than the baseline. The
spread column gives how far the repetitions of each side lay apart: half
their range as a share of their median, ours / baseline. The goal column
holds the goal of the row where there is one, and whether the medians meet
it.
"""
import json
import statistics
import sys
from pathlib import Path

# Goals: ("ratio", ">=", x): the ratio at least x (x = 1 / how many times
# the baseline's time ours may take); ("ours", "<=", x) or ("ours", "<", x):
# our figure as it stands, in the row's unit.
AT_LEAST = lambda x: ("ratio", ">=", x)  # noqa: E731
WITHIN_TIMES = lambda t: ("ratio", ">=", 1.0 / t)  # noqa: E731

# path, program, ours, baseline, how to compare, goal:
#   "time": baseline time / our time; "cpu": the same for the process's CPU
#   time; "rate:<counter>": our rate / baseline rate;
#   "counter:<name>": our counter / baseline counter, lower is better
#   (baseline / ours); "pair:<ours>:<theirs>": two counters of our one
#   measurement, lower is better (theirs / ours); "excess:<name>": our
#   counter as it stands (an absolute difference already measured against
#   the baseline in the same run); "value:<name>": our counter as it stands,
#   the baseline's beside it; "ms": our time in milliseconds as it stands.
PAIRS = [
    # The start-up goal is the mapped window's, on a display server; with no
    # server to wait for, the offscreen start shows our own work alone and
    # is kept beside it for reference.
    ("exec to shown station window (warm, offscreen)", "bench_startup", "BM_Veltar_ExecToShown",
     "BM_BareQt_ExecToShown", "time", None),
    ("exec to mapped station window (warm, own Xvfb, xcb)", "bench_startup", "BM_Veltar_ExecToMapped",
     "BM_BareQt_ExecToMapped", "time", WITHIN_TIMES(1.5)),
    # Beside it, a Qt window of the kinds of widgets the station shows: what
    # the station's start adds to Qt's own first use of them.
    ("exec to mapped station window vs a Qt window of its kinds of widgets", "bench_startup",
     "BM_Veltar_ExecToMapped", "BM_QtWidgets_ExecToMapped", "time", None),
    ("SIGTERM to exit", "bench_startup", "BM_Veltar_SigtermToExit", "BM_BareQt_SigtermToExit", "time", None),
    ("idle station, demo method not initiated, CPU (ms per s)", "bench_startup", "BM_Veltar_IdleCpu",
     "BM_BareQt_IdleCpu", "value:cpu_ms_per_s", ("ours", "<", 1.0)),
    ("station initiated, not running, demo detector, CPU (ms per s)", "bench_startup", "BM_Veltar_InitiatedCpu",
     "BM_BareQt_IdleCpu", "value:cpu_ms_per_s", ("ours", "<=", 15.0)),
    # The fastest source the station takes: 8,185-sample scans 20 a second,
    # with the graph and the scan window shown; the demo detector's running
    # station stands beside it.
    ("station running, simulated CCD detector, CPU (ms per s)", "bench_startup", "BM_Veltar_CcdRunningCpu",
     "BM_Veltar_DemoRunningCpu", "value:cpu_ms_per_s", ("ours", "<", 50.0)),
    ("graph repaint vs QCustomPlot adaptive, 10 k points", "bench_graph", "BM_GraphRepaint/10000",
     "BM_QCustomPlotRepaint/10000", "time", AT_LEAST(1.0)),
    ("graph repaint vs QCustomPlot adaptive, 1 M points", "bench_graph", "BM_GraphRepaint/1000000",
     "BM_QCustomPlotRepaint/1000000", "time", AT_LEAST(1.0)),
    ("graph repaint vs QCustomPlot adaptive, 10 M points", "bench_graph", "BM_GraphRepaint/10000000",
     "BM_QCustomPlotRepaint/10000000", "time", AT_LEAST(1.0)),
    ("graph repaint vs QCustomPlot aliased, shown widget, 10 k points", "bench_graph", "BM_GraphRepaint/10000",
     "BM_QCustomPlotShownAliased/10000", "time", AT_LEAST(1.0)),
    ("graph repaint vs QCustomPlot aliased, shown widget, 1 M points", "bench_graph", "BM_GraphRepaint/1000000",
     "BM_QCustomPlotShownAliased/1000000", "time", AT_LEAST(1.0)),
    ("graph repaint vs QCustomPlot aliased, shown widget, 10 M points", "bench_graph", "BM_GraphRepaint/10000000",
     "BM_QCustomPlotShownAliased/10000000", "time", AT_LEAST(1.0)),
    ("scan window graph, a new scan of 8185 points redrawn vs QCustomPlot aliased replot", "bench_graph",
     "BM_GraphScanRedraw", "BM_QCustomPlotScanReplot", "time", None),
    ("graph repaint floor, 10 k points (ms)", "bench_graph", "BM_GraphRepaint/10000", None, "ms", ("ours", "<=", 2.0)),
    ("live graph, 10 points onto 1 M: incremental vs full repaint", "bench_graph", "BM_Live1M_Append10_Incremental",
     "BM_Live1M_Append10_FullRepaint", "time", None),
    # The read's baselines put the bytes into the memory the reader gives its
    # blocks (huge pages, fresh each read) or into one warm block; ours reads
    # into fresh memory against the first (no freed blocks kept) and one file
    # after another against the second (the last record's blocks kept for
    # the next). Ours checks its large blocks on a second CPU while it reads:
    # the process's CPU time stands beside each. A plain malloc'd block pays
    # 4 KiB page faults the reader does not, and is kept for reference only.
    ("CH_ReadFile 4 x 1 M points vs read into a fresh huge-page block", "bench_data_file", "BM_DataFile_Read/4/0",
     "BM_Raw_ReadHuge/4/0", "time", AT_LEAST(0.8)),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Read/4/0", "BM_Raw_ReadHuge/4/0",
     "cpu", None),
    ("CH_ReadFile 16 x 1 M points vs read into a fresh huge-page block", "bench_data_file", "BM_DataFile_Read/16/0",
     "BM_Raw_ReadHuge/16/0", "time", AT_LEAST(0.8)),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Read/16/0", "BM_Raw_ReadHuge/16/0",
     "cpu", None),
    ("CH_ReadFile 4 x 1 M points vs read into a warm block", "bench_data_file", "BM_DataFile_Read/4/1",
     "BM_Raw_ReadHuge/4/1", "time", AT_LEAST(0.8)),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Read/4/1", "BM_Raw_ReadHuge/4/1",
     "cpu", None),
    ("CH_ReadFile 16 x 1 M points vs read into a warm block", "bench_data_file", "BM_DataFile_Read/16/1",
     "BM_Raw_ReadHuge/16/1", "time", AT_LEAST(0.8)),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Read/16/1", "BM_Raw_ReadHuge/16/1",
     "cpu", None),
    ("CH_ReadFile 16 x 1 M points vs read into a malloc'd block", "bench_data_file", "BM_DataFile_Read/16/0",
     "BM_Raw_Read/16", "time", None),
    ("CH_WriteFile 4 x 1 M points", "bench_data_file", "BM_DataFile_Write/4", "BM_Raw_WriteSyncRename/4/0", "time",
     AT_LEAST(0.8)),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Write/4", "BM_Raw_WriteSyncRename/4/0", "cpu",
     None),
    ("CH_WriteFile 16 x 1 M points", "bench_data_file", "BM_DataFile_Write/16", "BM_Raw_WriteSyncRename/16/0", "time",
     AT_LEAST(0.8)),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Write/16", "BM_Raw_WriteSyncRename/16/0", "cpu",
     None),
    ("CH_WriteFile 4 x 1 M points, baseline starting the disk every 4 MiB too", "bench_data_file",
     "BM_DataFile_Write/4", "BM_Raw_WriteSyncRename/4/1", "time", None),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Write/4", "BM_Raw_WriteSyncRename/4/1", "cpu",
     None),
    ("CH_WriteFile 16 x 1 M points, baseline starting the disk every 4 MiB too", "bench_data_file",
     "BM_DataFile_Write/16", "BM_Raw_WriteSyncRename/16/1", "time", None),
    ("  the same, process CPU", "bench_data_file", "BM_DataFile_Write/16", "BM_Raw_WriteSyncRename/16/1", "cpu",
     None),
    ("CH_ReadFile 16 x 1 M peak RSS growth vs file (MB)", "bench_data_file", "BM_DataFile_ReadPeakRss", None,
     "pair:peak_rss_growth_MB:file_MB", None),
    # The durable writes' CPU rows stand beside their wall-time rows: where
    # the wall time is far above the CPU, the disk decides the figure.
    ("MAT export vs libmatio, both durable, 16 x 100 k points", "bench_mat", "BM_MatExportDurable/100000",
     "BM_MatioDurable/100000", "time", AT_LEAST(1.0)),
    ("  the same, process CPU", "bench_mat", "BM_MatExportDurable/100000", "BM_MatioDurable/100000", "cpu", None),
    ("MAT export vs libmatio, both durable, 16 x 1 M points", "bench_mat", "BM_MatExportDurable/1000000",
     "BM_MatioDurable/1000000", "time", AT_LEAST(1.0)),
    ("  the same, process CPU", "bench_mat", "BM_MatExportDurable/1000000", "BM_MatioDurable/1000000", "cpu", None),
    ("CRC-32 4 KiB", "bench_crc32", "BM_Crc32_Veltar/4096", "BM_Crc32_Zlib/4096", "time", AT_LEAST(1.0)),
    ("CRC-32 1 MiB", "bench_crc32", "BM_Crc32_Veltar/1048576", "BM_Crc32_Zlib/1048576", "time", AT_LEAST(1.0)),
    ("Modbus reply check, 24 registers", "bench_modbus", "BM_DriverReplyCheck", "BM_BaselinePlainCrc", "time", None),
    ("time-table grid: open, scroll, sort; 1,000 vs 10 rows", "bench_time_table", "BM_TimeTable_1000Rows",
     "BM_TimeTable_10Rows", "time", None),
    # The request queue must stamp every item with the program clock as it
    # is posted (its overload rule ages items by those stamps), so the goal
    # stands against the baseline that does the same; beside the plain
    # queue, without the stamp, the difference is that one clock reading.
    ("message queue, 1 poster, worker on another CPU", "bench_msg_queue", "BM_MsgQueue_Throughput/1/0",
     "BM_StampedCvQueue_Throughput/1/0", "rate:items_per_second", AT_LEAST(1.0)),
    ("message queue, 4 posters, worker on another CPU", "bench_msg_queue", "BM_MsgQueue_Throughput/4/0",
     "BM_StampedCvQueue_Throughput/4/0", "rate:items_per_second", AT_LEAST(1.0)),
    ("message queue, 1 poster, worker on the poster's CPU", "bench_msg_queue", "BM_MsgQueue_Throughput/1/1",
     "BM_StampedCvQueue_Throughput/1/1", "rate:items_per_second", AT_LEAST(1.0)),
    ("message queue, 4 posters, worker on the posters' CPU", "bench_msg_queue", "BM_MsgQueue_Throughput/4/1",
     "BM_StampedCvQueue_Throughput/4/1", "rate:items_per_second", AT_LEAST(1.0)),
    ("message queue, 1 poster, worker on another CPU, baseline not stamping its posts", "bench_msg_queue",
     "BM_MsgQueue_Throughput/1/0", "BM_CvQueue_Throughput/1/0", "rate:items_per_second", None),
    ("message queue, 4 posters, worker on another CPU, baseline not stamping its posts", "bench_msg_queue",
     "BM_MsgQueue_Throughput/4/0", "BM_CvQueue_Throughput/4/0", "rate:items_per_second", None),
    ("message queue, 1 poster, worker on the poster's CPU, baseline not stamping its posts", "bench_msg_queue",
     "BM_MsgQueue_Throughput/1/1", "BM_CvQueue_Throughput/1/1", "rate:items_per_second", None),
    ("message queue, 4 posters, worker on the posters' CPU, baseline not stamping its posts", "bench_msg_queue",
     "BM_MsgQueue_Throughput/4/1", "BM_CvQueue_Throughput/4/1", "rate:items_per_second", None),
    ("message queue, post to idle worker (us)", "bench_msg_queue", "BM_MsgQueue_Ping", "BM_CvQueue_Ping",
     "counter:latency_us", None),
    ("idle worker CPU (ms per s)", "bench_msg_queue", "BM_MsgQueue_Idle", "BM_CvQueue_Idle", "excess:cpu_ms_per_s",
     ("ours", "<", 1.0)),
    ("data blocks, 1 point per block", "bench_data_queue", "BM_DriverToConsumer<FrameworkQueue>/1",
     "BM_DriverToConsumer<DequeQueue>/1", "rate:items_per_second", AT_LEAST(1.0)),
    ("data blocks, 64 points per block", "bench_data_queue", "BM_DriverToConsumer<FrameworkQueue>/64",
     "BM_DriverToConsumer<DequeQueue>/64", "rate:items_per_second", None),
    ("1 ms tick p99 beyond bare loop (us)", "bench_control", "BM_TimerJitterBesideNanosleep/1/5000", None,
     "excess:p99_excess_us", ("ours", "<=", 200.0)),
    ("20 ms tick p99 beyond bare loop (us)", "bench_control", "BM_TimerJitterBesideNanosleep/20/1000", None,
     "excess:p99_excess_us", ("ours", "<=", 200.0)),
    ("AIA export, 16 files", "bench_exports", "BM_Aia16_VeltarExport", "BM_Aia16_NetcdfFilesNoFillDurable", "time",
     AT_LEAST(0.95)),
    ("  the same, process CPU", "bench_exports", "BM_Aia16_VeltarExport", "BM_Aia16_NetcdfFilesNoFillDurable", "cpu",
     None),
    ("AIA export, 16 files, baseline with the exporter's buffer and early writeback", "bench_exports",
     "BM_Aia16_VeltarExport", "BM_Aia16_NetcdfFilesNoFillDurableTuned", "time", None),
    ("  the same, process CPU", "bench_exports", "BM_Aia16_VeltarExport", "BM_Aia16_NetcdfFilesNoFillDurableTuned",
     "cpu", None),
    ("AIA export, 16 files, baseline resampling too", "bench_exports", "BM_Aia16_VeltarExport",
     "BM_Aia16_NetcdfFromRecordDurable", "time", None),
    ("  the same, process CPU", "bench_exports", "BM_Aia16_VeltarExport", "BM_Aia16_NetcdfFromRecordDurable", "cpu",
     None),
    ("silent serial read 1000 ms, CPU (ms)", "bench_transaction", "BM_SilentLinkQueryCpu", "BM_PollBlockedCpu",
     "excess:cpu_ms_per_wait", ("ours", "<", 10.0)),
    ("pty query vs bare write/read", "bench_transaction", "BM_PtyLinkQuery", "BM_PtyBareWriteRead", "time", None),
    ("signal panel, 32 values: value-only vs full repaint", "bench_small_controls", "BM_PanelValuesOnly",
     "BM_PanelFullRepaint", "time", None),
    ("loop editor, 1 MB stream vs QPlainTextEdit", "bench_small_controls", "BM_LoopEditorStream",
     "BM_PlainTextEditStream", "time", None),
    ("GDI Polyline 2 px, 10 k smooth points", "bench_gdi_lines", "BM_GdiLines/10000/2/0/0",
     "BM_QPainterPolyline/10000/2/0/0", "time", WITHIN_TIMES(1.2)),
    ("GDI LineTo 2 px, 10 k smooth points", "bench_gdi_lines", "BM_GdiLines/10000/2/0/1",
     "BM_QPainterPolyline/10000/2/0/0", "time", WITHIN_TIMES(1.2)),
    ("GDI Polyline 1 px, 1 M noisy points", "bench_gdi_lines", "BM_GdiLines/1000000/1/1/0",
     "BM_QPainterPolyline/1000000/1/1/0", "time", WITHIN_TIMES(1.5)),
    ("GDI LineTo 1 px, 1 M smooth points", "bench_gdi_lines", "BM_GdiLines/1000000/1/0/1",
     "BM_QPainterPolyline/1000000/1/0/0", "time", WITHIN_TIMES(1.5)),
    ("GDI LineTo 2 px, 1 M smooth points", "bench_gdi_lines", "BM_GdiLines/1000000/2/0/1",
     "BM_QPainterPolyline/1000000/2/0/0", "time", WITHIN_TIMES(1.5)),
    ("GDI LineTo 2 px, 1 M noisy points", "bench_gdi_lines", "BM_GdiLines/1000000/2/1/1",
     "BM_QPainterSegments/1000000/2/1/0", "time", WITHIN_TIMES(1.5)),
]


def strip(name):
    # "BM_X/4/iterations:5/real_time", "BM_X/iterations:10/manual_time" and
    # "BM_X/4/min_time:1.000" -> "BM_X/4"
    parts = [p for p in name.split("/") if ":" not in p and p not in ("real_time", "manual_time", "process_time")]
    return "/".join(parts)


def load(folder):
    """{program: {name: {"median": entry, "runs": [entries]}}}"""
    runs = {}
    for f in Path(folder).glob("*.json"):
        data = json.loads(f.read_text())
        prog = runs.setdefault(f.stem, {})
        for b in data.get("benchmarks", []):
            slot = prog.setdefault(strip(b.get("run_name", b["name"])), {"median": None, "runs": []})
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    slot["median"] = b
            elif not b.get("error_occurred"):
                slot["runs"].append(b)
    # A single run without repetitions is its own median.
    for prog in runs.values():
        for slot in prog.values():
            if slot["median"] is None and slot["runs"]:
                slot["median"] = slot["runs"][0] if len(slot["runs"]) == 1 else median_entry(slot["runs"])
    return runs


def median_entry(entries):
    out = dict(entries[0])
    for key, value in entries[0].items():
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            out[key] = statistics.median(e[key] for e in entries if key in e)
    return out


def spread(slot, key):
    """Half the range of the repetitions as a share of the median, in %."""
    values = [r[key] for r in slot["runs"] if key in r]
    if len(values) < 2:
        return None
    mid = statistics.median(values)
    return 50.0 * (max(values) - min(values)) / mid if mid else None


def value_spread(slot, key):
    """The repetitions' spread, or with one repetition the spread of the
    slices it was measured in (<key>_min and <key>_max), in %."""
    over_runs = spread(slot, key)
    m = slot["median"]
    if over_runs is not None or f"{key}_min" not in m or not m[key]:
        return over_runs
    return 50.0 * (m[f"{key}_max"] - m[f"{key}_min"]) / m[key]


def fmt_spread(a, b):
    def one(v):
        return "-" if v is None else f"±{v:.0f}%"
    return one(a) if b is False else f"{one(a)}/{one(b)}"


def judge(goal, ratio, ours):
    if goal is None:
        return ""
    on, op, limit = goal
    value = ratio if on == "ratio" else ours
    shown = f"{op} {limit:.2f}x" if on == "ratio" else f"{op} {limit:g}"
    if value is None:
        return shown
    met = value >= limit if op == ">=" else value <= limit if op == "<=" else value < limit
    return f"{shown} {'met' if met else 'NOT MET'}"


def row(path, runs, prog, ours, base, how, goal):
    o = runs.get(prog, {}).get(ours)
    b = runs.get(prog, {}).get(base) if base else None
    if o is None or o["median"] is None or (base and (b is None or b["median"] is None)):
        return (path, "-", "-", "not run", "", judge(goal, None, None))
    om, bm = o["median"], b["median"] if b else None
    if how == "time":
        ov, bv = om["real_time"], bm["real_time"]
        ratio = bv / ov
        return (path, f"{ov:.4g} {om['time_unit']}", f"{bv:.4g} {bm['time_unit']}", f"{ratio:.2f}x",
                fmt_spread(spread(o, "real_time"), spread(b, "real_time")), judge(goal, ratio, None))
    if how == "cpu":
        ov, bv = om["cpu_time"], bm["cpu_time"]
        ratio = bv / ov if ov else None
        return (path, f"{ov:.4g} {om['time_unit']}", f"{bv:.4g} {bm['time_unit']}", f"{ratio:.2f}x" if ratio else "-",
                fmt_spread(spread(o, "cpu_time"), spread(b, "cpu_time")), judge(goal, ratio, None))
    if how == "ms":
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[om["time_unit"]]
        ov = om["real_time"] * scale
        return (path, f"{ov:.4g}", "-", "value", fmt_spread(spread(o, "real_time"), False), judge(goal, None, ov))
    if how.startswith("rate:"):
        key = how[5:]
        ov, bv = om[key], bm[key]
        ratio = ov / bv
        return (path, f"{ov:.4g}/s", f"{bv:.4g}/s", f"{ratio:.2f}x", fmt_spread(spread(o, key), spread(b, key)),
                judge(goal, ratio, None))
    if how.startswith("counter:"):
        key = how[8:]
        ov, bv = om[key], bm[key]
        ratio = bv / ov if ov else None
        return (path, f"{ov:.4g}", f"{bv:.4g}", f"{ratio:.2f}x" if ratio else "-",
                fmt_spread(spread(o, key), spread(b, key)), judge(goal, ratio, ov))
    if how.startswith("pair:"):
        # Two counters of one measurement, ours beside what it is held to.
        okey, bkey = how[5:].split(":")
        ov, bv = om[okey], om[bkey]
        return (path, f"{ov:.4g}", f"{bv:.4g}", f"{bv / ov:.2f}x" if ov else "-", fmt_spread(spread(o, okey), False),
                judge(goal, bv / ov if ov else None, ov))
    if how.startswith("value:"):
        key = how[6:]
        ov, bv = om[key], bm.get(key) if bm else None
        return (path, f"{ov:.4g}", "-" if bv is None else f"{bv:.4g}", "value",
                fmt_spread(value_spread(o, key), value_spread(b, key) if b else False), judge(goal, None, ov))
    key = how[7:]
    ov = om[key]
    bv = bm[key] if bm and key in bm else (om.get("bare_p99_us") if bm is None else None)
    return (path, f"{ov:.4g}", "-" if bv is None else f"{bv:.4g}", "difference", fmt_spread(spread(o, key), False),
            judge(goal, None, ov))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/bench/results"
    runs = load(folder)
    meta = Path(folder) / "conditions.txt"
    if meta.exists():
        print(meta.read_text().strip())
    rows = [row(path, runs, prog, ours, base, how, goal) for path, prog, ours, base, how, goal in PAIRS]
    head = ("path", "ours", "baseline", "ratio", "spread", "goal")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    line = "  ".join(h.ljust(w) for h, w in zip(head, widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


if __name__ == "__main__":
    main()
