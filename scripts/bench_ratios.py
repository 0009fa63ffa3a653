#!/usr/bin/env python3
"""Prints one table of the speed ratios: path, ours, baseline, ratio.

Reads the JSON files that scripts/bench.sh --ratios writes (one per
benchmark program, medians of repeated runs) and pairs each of our
measurements with the baseline measured beside it in the same run. A ratio
above 1 means ours is faster (or cheaper) than the baseline.
"""
import json
import sys
from pathlib import Path

# path, program, ours, baseline, how to compare:
#   "time": baseline time / our time; "rate:<counter>": our rate / baseline rate;
#   "counter:<name>": our counter / baseline counter, lower is better
#   (baseline / ours); "pair:<ours>:<theirs>": two counters of our one
#   measurement, lower is better (theirs / ours); "excess:<name>": our
#   counter as it stands (an absolute difference already measured against
#   the baseline in the same run).
PAIRS = [
    ("exec to shown station window", "bench_startup", "BM_Veltar_ExecToShown", "BM_BareQt_ExecToShown", "time"),
    ("SIGTERM to exit", "bench_startup", "BM_Veltar_SigtermToExit", "BM_BareQt_SigtermToExit", "time"),
    ("CH_ReadFile 4 x 1 M points", "bench_data_file", "BM_DataFile_Read/4", "BM_Raw_Read/4", "time"),
    ("CH_ReadFile 16 x 1 M points", "bench_data_file", "BM_DataFile_Read/16", "BM_Raw_Read/16", "time"),
    ("CH_WriteFile 4 x 1 M points", "bench_data_file", "BM_DataFile_Write/4", "BM_Raw_WriteSyncRename/4", "time"),
    ("CH_WriteFile 16 x 1 M points", "bench_data_file", "BM_DataFile_Write/16", "BM_Raw_WriteSyncRename/16", "time"),
    ("CH_ReadFile 16 x 1 M peak RSS growth vs file (MB)", "bench_data_file", "BM_DataFile_ReadPeakRss", None,
     "pair:peak_rss_growth_MB:file_MB"),
    ("CRC-32 4 KiB", "bench_crc32", "BM_Crc32_Veltar/4096", "BM_Crc32_Zlib/4096", "time"),
    ("CRC-32 1 MiB", "bench_crc32", "BM_Crc32_Veltar/1048576", "BM_Crc32_Zlib/1048576", "time"),
    ("Modbus reply check, 24 registers", "bench_modbus", "BM_DriverReplyCheck", "BM_BaselinePlainCrc", "time"),
    ("time-table grid: open, scroll, sort; 1,000 vs 10 rows", "bench_time_table", "BM_TimeTable_1000Rows",
     "BM_TimeTable_10Rows", "time"),
    ("message queue, 1 poster", "bench_msg_queue", "BM_MsgQueue_Throughput/1", "BM_CvQueue_Throughput/1",
     "rate:items_per_second"),
    ("message queue, 4 posters", "bench_msg_queue", "BM_MsgQueue_Throughput/4", "BM_CvQueue_Throughput/4",
     "rate:items_per_second"),
    ("message queue, 1 poster, baseline stamping its posts too", "bench_msg_queue", "BM_MsgQueue_Throughput/1",
     "BM_StampedCvQueue_Throughput/1", "rate:items_per_second"),
    ("message queue, 4 posters, baseline stamping its posts too", "bench_msg_queue", "BM_MsgQueue_Throughput/4",
     "BM_StampedCvQueue_Throughput/4", "rate:items_per_second"),
    ("message queue, post to idle worker (us)", "bench_msg_queue", "BM_MsgQueue_Ping", "BM_CvQueue_Ping",
     "counter:latency_us"),
    ("idle worker CPU (ms per s)", "bench_msg_queue", "BM_MsgQueue_Idle", "BM_CvQueue_Idle", "excess:cpu_ms_per_s"),
    ("data blocks, 1 point per block", "bench_data_queue", "BM_DriverToConsumer<FrameworkQueue>/1",
     "BM_DriverToConsumer<DequeQueue>/1", "rate:items_per_second"),
    ("data blocks, 64 points per block", "bench_data_queue", "BM_DriverToConsumer<FrameworkQueue>/64",
     "BM_DriverToConsumer<DequeQueue>/64", "rate:items_per_second"),
    ("1 ms tick p99 beyond bare loop (us)", "bench_control", "BM_TimerJitterBesideNanosleep/1/5000", None,
     "excess:p99_excess_us"),
    ("20 ms tick p99 beyond bare loop (us)", "bench_control", "BM_TimerJitterBesideNanosleep/20/1000", None,
     "excess:p99_excess_us"),
    ("AIA export, 16 files", "bench_exports", "BM_Aia16_VeltarExport", "BM_Aia16_NetcdfFilesNoFillDurable", "time"),
    ("AIA export, 16 files, baseline with the exporter's buffer and early writeback", "bench_exports",
     "BM_Aia16_VeltarExport", "BM_Aia16_NetcdfFilesNoFillDurableTuned", "time"),
    ("AIA export, 16 files, baseline resampling too", "bench_exports", "BM_Aia16_VeltarExport",
     "BM_Aia16_NetcdfFromRecordDurable", "time"),
    ("silent serial read 1000 ms, CPU (ms)", "bench_transaction", "BM_SilentLinkQueryCpu", "BM_PollBlockedCpu",
     "excess:cpu_ms_per_wait"),
    ("pty query vs bare write/read", "bench_transaction", "BM_PtyLinkQuery", "BM_PtyBareWriteRead", "time"),
    ("signal panel, 32 values: value-only vs full repaint", "bench_small_controls", "BM_PanelValuesOnly",
     "BM_PanelFullRepaint", "time"),
    ("loop editor, 1 MB stream vs QPlainTextEdit", "bench_small_controls", "BM_LoopEditorStream",
     "BM_PlainTextEditStream", "time"),
    ("GDI Polyline 1 px, 1 M noisy points", "bench_gdi_lines", "BM_GdiLines/1000000/1/1/0",
     "BM_QPainterPolyline/1000000/1/1/0", "time"),
    ("GDI LineTo 1 px, 1 M smooth points", "bench_gdi_lines", "BM_GdiLines/1000000/1/0/1",
     "BM_QPainterPolyline/1000000/1/0/0", "time"),
    ("GDI LineTo 2 px, 1 M smooth points", "bench_gdi_lines", "BM_GdiLines/1000000/2/0/1",
     "BM_QPainterPolyline/1000000/2/0/0", "time"),
    ("GDI LineTo 2 px, 1 M noisy points", "bench_gdi_lines", "BM_GdiLines/1000000/2/1/1",
     "BM_QPainterSegments/1000000/2/1/0", "time"),
]


def load(folder):
    runs = {}
    for f in Path(folder).glob("*.json"):
        data = json.loads(f.read_text())
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            # Medians of repetitions when there are any, else the single run.
            if b.get("aggregate_name") not in (None, "median"):
                continue
            if b.get("run_type") == "iteration" and name in runs.get(f.stem, {}):
                continue
            runs.setdefault(f.stem, {})[strip(name)] = b
    return runs


def strip(name):
    # "BM_X/4/iterations:5/real_time" and "BM_X/4/min_time:1.000" -> "BM_X/4"
    parts = [p for p in name.split("/") if ":" not in p and p != "real_time"]
    return "/".join(parts)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/bench/results"
    runs = load(folder)
    rows = []
    for path, prog, ours, base, how in PAIRS:
        o = runs.get(prog, {}).get(ours)
        b = runs.get(prog, {}).get(base) if base else None
        if o is None or (base and b is None):
            rows.append((path, "-", "-", "not run"))
            continue
        if how == "time":
            ov, bv = o["real_time"], b["real_time"]
            rows.append((path, f"{ov:.4g} {o['time_unit']}", f"{bv:.4g} {b['time_unit']}", f"{bv / ov:.2f}x"))
        elif how.startswith("rate:"):
            key = how[5:]
            ov, bv = o[key], b[key]
            rows.append((path, f"{ov:.4g}/s", f"{bv:.4g}/s", f"{ov / bv:.2f}x"))
        elif how.startswith("counter:"):
            key = how[8:]
            ov, bv = o[key], b[key]
            rows.append((path, f"{ov:.4g}", f"{bv:.4g}", f"{bv / ov:.2f}x" if ov else "-"))
        elif how.startswith("pair:"):
            # Two counters of one measurement, ours beside what it is held to.
            okey, bkey = how[5:].split(":")
            ov, bv = o[okey], o[bkey]
            rows.append((path, f"{ov:.4g}", f"{bv:.4g}", f"{bv / ov:.2f}x" if ov else "-"))
        else:
            key = how[7:]
            ov = o[key]
            bv = b[key] if b and key in b else (o.get("bare_p99_us") if b is None else None)
            rows.append((path, f"{ov:.4g}", "-" if bv is None else f"{bv:.4g}", "difference"))
    widths = [max(len(r[i]) for r in rows + [("path", "ours", "baseline", "ratio")]) for i in range(4)]
    line = "  ".join(h.ljust(w) for h, w in zip(("path", "ours", "baseline", "ratio"), widths))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)))


if __name__ == "__main__":
    main()
