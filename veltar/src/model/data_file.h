// Measured-data files ("*.ch") and the per-station backup file of the
// running analysis: one MeasData as an item-tree container of kind TTCS_CH
// (foundation/tree_file.h). The backup file is written whole when a run
// starts, grown by appended blocks (FPART) while it runs and stamped with the
// stop status in place when it ends, so that an analysis cut short by a
// crash can still be read and recognised at the next start.
//
// Files are exchanged with the Windows program: every number is written
// little-endian field by field, texts as UTF-8, and a file written here is
// byte for byte the one that program writes for the same record, apart from
// the creation date in the header.
//
// Results are Windows error numbers: 0 success, 2 the file cannot be opened
// or created, 6 a null argument, 11 wrong kind or structure, 14 out of
// memory, 23 CRC of the main part wrong, 30 the main part ends inside an
// item, 123 a path that does not convert to a file name, 1611 a plot index
// beyond the file's plots.
#pragma once

#include <cstdint>

struct MeasData;
struct PlotRecord;
struct ProgramSettings;
struct MethodRecord;
struct AcqView;

#define CH_FILE_DESCRIPTION "VELTAR 1.0 CH-file"
// Numeric id of the mark blocks among the DATA items and appended blocks.
#define CH_MARK_BLOCK_ID 0xFFFF0000u
#define CH_ERR_PLOT_INDEX 1611

// Writes md to path. When md.unsaved is set the path is first stored as
// md's origin. A file already at path is replaced only by a completely
// written and flushed one. On success modified and unsaved are cleared.
int CH_WriteFile(const wchar_t* path, MeasData* md);
// As CH_WriteFile, for a name the caller found free and means to make, in a
// folder that other stations save into as well: a file (or anything else)
// that holds the name, before the write or from a moment during it, is never
// replaced. ERROR_FILE_EXISTS (80) when the name is taken; the record then
// stays unsaved, for the caller to name it otherwise.
int CH_WriteNewFile(const wchar_t* path, MeasData* md);
// folder + '/' + fileName.
int CH_WriteFileInDir(const wchar_t* folder, const wchar_t* fileName, MeasData* md);
// The backup file at the start of a run: a snapshot of the running analysis
// written whole; then every view plot counts as saved up to its current
// count and every mark as saved, whatever the result.
int CH_WriteRunFile(const wchar_t* path, const ProgramSettings* settings, const MethodRecord* method,
                    AcqView* view);
// A snapshot of the running analysis as a data file of its own, under a new
// name in a folder that other stations write into as well: written whole as
// the backup is, but a name taken before or during the write is never
// replaced (ERROR_FILE_EXISTS, 80), and the view's saved counts, which tell
// the backup's appends where to go on, stay as they are. 6 for NULL
// arguments.
int CH_WriteSnapshotFile(const wchar_t* path, const ProgramSettings* settings, const MethodRecord* method,
                         const AcqView* view);
// Appends the points and marks acquired since the last save as blocks and
// flushes them to the disk. The saved counts advance only when the blocks
// are in the file; a failed append is cut off again so that the next one
// starts from a clean end. 0 at once when the view has neither plots nor
// marks. 6, 14, or the container's result.
int CH_AppendRunFile(const wchar_t* path, AcqView* view);
// The stop status stored in a data or backup file. 0, 2, 6, 11 (no
// PLOT/dstatus UINT32), 14, 30 (the file shrank under the read), or the
// container's load error.
int CH_ReadStatus(const wchar_t* path, uint32_t* status);
// Stores a new stop status and renews the CRC; appended blocks stay. The
// file is replaced by a changed copy once that is complete and on the disk,
// so a crash leaves either the old status or the new one, never a file the
// CRC check refuses. 0, 2, 6, 11, 14, 29 (not written), or the container's
// load error.
int CH_WriteStatus(const wchar_t* path, uint32_t status);
// Reads a data file into md (released and re-initialised first; left
// untouched when the container cannot be loaded). Appended blocks follow the
// points of the main part. A backup file whose last appended block was cut
// short by a crash reads back with every complete block. On success
// fromRun, modified and unsaved are cleared and path is stored. 0, 2, 11,
// 14, 23, 30.
int CH_ReadFile(const wchar_t* path, MeasData* md);
// Only the legend of plot n (from 0) into a zeroed plot record, reading just
// those bytes. 0, 2, 6, 11, 14, 30, 1611.
int CH_ReadPlotLegend(const wchar_t* path, uint32_t n, PlotRecord* plot);
// plot := the points (capacity, count, x, y) and label of plot n of the
// file; the points plot held are freed first. 1 when loaded, else 0.
int CH_LoadPlot(const wchar_t* path, uint32_t n, PlotRecord* plot);
