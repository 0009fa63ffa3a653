// Recycling settings of a method: the two recycle times A and B with the dead
// volume between them (B - A, in minutes like the times), whether the dead
// volume is locked, and how the recycle lines are drawn in the graph. The
// method dialog and the main window keep the three values consistent with
// RCY_SyncTimes. The "Recycle" element exists as a pair of operations; the
// method file does not carry it.
#pragma once

#include <cstdint>

struct XmlElement;

struct RecycleLine {
    int32_t LineStyle;
    uint32_t LineColor;  // COLORREF
    double LineWidth;
};

struct RecycleSettings {
    double DeadVolume;       // RecycleTimeB - RecycleTimeA, minutes
    int32_t DeadVolumeLock;  // B follows A at the fixed dead volume
    int32_t BgLines;         // number of background lines
    RecycleLine RecycleLineA;
    RecycleLine RecycleLineB;
    double RecycleTimeA;     // run minutes
    double RecycleTimeB;
};

// Selector with which RCY_SyncTimes keeps the dead volume and moves B.
#define RCY_SYNC_KEEP_DEADVOLUME 2

// Defaults. 1; 0 for null.
int RCY_Init(RecycleSettings* settings);
// dst := src. 0; 6 when either is null.
int RCY_Copy(const RecycleSettings* src, RecycleSettings* dst);
// 1 when either is null or they differ (times and dead volume within 2^-52
// count as equal); else 0.
int RCY_Differ(const RecycleSettings* a, const RecycleSettings* b);
// Brings DeadVolume, *timeA and *timeB into agreement, all rounded to 5
// decimals. 1 when a value changed, 0 when not, -1 for a null pointer.
int RCY_SyncTimes(int selector, int locked, double* timeA, double* timeB, RecycleSettings* settings);
// The "Recycle" element below parent. Write: the first XML error, else 0.
// Read: the record is left as it is when there is no element; else defaults
// plus what the element holds, then synchronised. 0; 6 for a null argument.
int RCY_WriteXml(const char* encoding, XmlElement* parent, const RecycleSettings* settings);
int RCY_ReadXml(const char* encoding, XmlElement* parent, RecycleSettings* settings);
