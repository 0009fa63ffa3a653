/*
 * Sets defaults for, copies, compares, saves and loads one RecycleSettings record, and keeps its
 * two times and its dead volume in step. RCY_SyncTimes holds the rule B = A + DeadVolume, to five
 * decimals; loading ends with it, while copying and writing take the values as they stand. The
 * write helpers pass a non-zero result straight up, which ends the writing. The read helpers leave
 * a field alone when its element is absent, so loading first fills in the defaults.
 */
#include "model/recycling.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/numbers.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"

namespace {

constexpr double kEpsilon = 0x1p-52;
constexpr int kDecimals = 5;

// The tolerance is absolute. From 1.0 upwards neighbouring doubles lie at least 2^-52 apart, so
// there it amounts to exact equality. NaN differs from everything, itself included.
bool Same(double a, double b) { return std::fabs(a - b) < kEpsilon; }

// The width is compared bit by bit, without the tolerance: 0.0 and -0.0 differ, identical NaNs
// match.
bool SameLine(const RecycleLine& a, const RecycleLine& b) {
    return a.LineStyle == b.LineStyle && a.LineColor == b.LineColor &&
           std::memcmp(&a.LineWidth, &b.LineWidth, sizeof a.LineWidth) == 0;
}

// Stores value unless it lies within 2^-52 of what is there.
bool Store(double* field, double value) {
    // Written as a negation so that a NaN difference also leaves the field alone.
    if (!(std::fabs(value - *field) >= kEpsilon)) return false;
    *field = value;
    return true;
}

int AddText(const char* enc, XmlElement* parent, const char* name, const char* text) {
    return XML_AddElement(enc, &parent->children, nullptr, name, text);
}

// Numbers in the program's files are always written with '.'.
template <typename T>
int AddNumber(const char* enc, XmlElement* parent, const char* name, const char* format, T value) {
    char text[64];
    UTL_SprintfDotA(text, sizeof text, format, value);
    return AddText(enc, parent, name, text);
}

// A failure part way leaves the elements already added in the tree.
int AddLine(const char* enc, XmlElement* parent, const char* name, const RecycleLine& line) {
    XmlElement* el = nullptr;
    int rc;
    if ((rc = XML_AddElement(enc, &parent->children, &el, name, nullptr))) return rc;
    if ((rc = AddNumber(enc, el, "LineStyle", "%d", line.LineStyle))) return rc;
    if ((rc = AddNumber(enc, el, "LineColor", "%06lX", line.LineColor))) return rc;
    return AddNumber(enc, el, "LineWidth", "%g", line.LineWidth);
}

// The text of a child when it is there and reads.
bool Text(const char* enc, XmlElement* parent, const char* name, char* buffer, size_t size) {
    XmlElement* el = XML_FindChild(parent, name);
    return el && XML_GetText(enc, el, buffer, size) == 1;
}

void ReadDouble(const char* enc, XmlElement* parent, const char* name, double* field) {
    char text[128];
    if (Text(enc, parent, name, text, sizeof text)) *field = static_cast<double>(UTL_ParseDoubleA(text, '.'));
}

// atoi without its undefined overflow.
void ReadInt(const char* enc, XmlElement* parent, const char* name, int32_t* field) {
    char text[64];
    if (!Text(enc, parent, name, text, sizeof text)) return;
    // Text without a leading number gives 0; 3000000000 is held at 2147483647.
    const long long v = std::strtoll(text, nullptr, 10);
    *field = static_cast<int32_t>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}

void ReadLine(const char* enc, XmlElement* parent, const char* name, RecycleLine* line) {
    XmlElement* el = XML_FindChild(parent, name);
    if (!el) return;
    char text[64];
    ReadInt(enc, el, "LineStyle", &line->LineStyle);
    if (Text(enc, el, "LineColor", text, sizeof text)) line->LineColor = UTL_ParseHexA(text);
    ReadDouble(enc, el, "LineWidth", &line->LineWidth);
}

}  // namespace

int RCY_Init(RecycleSettings* s) {
    if (!s) return 0;
    // Also clears padding and whatever is not assigned below.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->DeadVolume = 0.0;
    s->DeadVolumeLock = 0;
    s->BgLines = 10;
    s->RecycleLineA = RecycleLine{0, 0xFF8080u, 1.0};
    s->RecycleLineB = RecycleLine{4, 0x8080FFu, 1.0};
    s->RecycleTimeA = 1.0;
    s->RecycleTimeB = 2.0;
    return 1;
}

int RCY_Copy(const RecycleSettings* src, RecycleSettings* dst) {
    if (!src || !dst) return ERROR_INVALID_HANDLE;
    // memcpy must not be given overlapping objects, hence the test for self-copy.
    if (src != dst) std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
    return ERROR_SUCCESS;
}

int RCY_Differ(const RecycleSettings* a, const RecycleSettings* b) {
    // Two null pointers count as different too.
    if (!a || !b) return 1;
    if (!Same(a->DeadVolume, b->DeadVolume) || !Same(a->RecycleTimeA, b->RecycleTimeA) ||
        !Same(a->RecycleTimeB, b->RecycleTimeB))
        return 1;
    if (a->DeadVolumeLock != b->DeadVolumeLock || a->BgLines != b->BgLines) return 1;
    if (!SameLine(a->RecycleLineA, b->RecycleLineA) || !SameLine(a->RecycleLineB, b->RecycleLineB)) return 1;
    return 0;
}

// Returns 1 when a value was stored, 0 when all stood already, -1 for a null pointer. With a dead
// volume of 1.5 kept, A = 2 moves B to 3.5. Otherwise A = 3, B = 5 gives a dead volume of 2, and A
// = 5, B = 3 pulls B up to 5 with a dead volume of 0.
int RCY_SyncTimes(int selector, int locked, double* timeA, double* timeB, RecycleSettings* s) {
    if (!timeA || !timeB || !s) return -1;
    double a = *timeA;
    double b = *timeB;
    double dv;
    if (selector == RCY_SYNC_KEEP_DEADVOLUME || locked) {
        dv = s->DeadVolume;
        b = a + dv;
    } else {
        dv = b - a;
        if (dv < 0) {
            b = a;
            dv = 0;
        }
    }
    // Rounding drops binary noise that Store would report as a change: 10.3 - 10.1 comes out
    // slightly above 0.2.
    dv = UTL_RoundDecimals(dv, kDecimals);
    b = UTL_RoundDecimals(b, kDecimals);
    a = UTL_RoundDecimals(a, kDecimals);
    bool changed = Store(&s->DeadVolume, dv);
    // Store stands left of || so that it runs even when changed is already true.
    changed = Store(timeB, b) || changed;
    changed = Store(timeA, a) || changed;
    return changed ? 1 : 0;
}

int RCY_WriteXml(const char* enc, XmlElement* parent, const RecycleSettings* s) {
    if (!parent || !s) return ERROR_INVALID_HANDLE;
    XmlElement* el = nullptr;
    int rc;
    if ((rc = XML_AddElement(enc, &parent->children, &el, "Recycle", nullptr))) return rc;
    if ((rc = AddNumber(enc, el, "DeadVolume", "%g", s->DeadVolume))) return rc;
    if ((rc = AddNumber(enc, el, "DeadVolumeLock", "%d", s->DeadVolumeLock))) return rc;
    if ((rc = AddNumber(enc, el, "BgLines", "%d", s->BgLines))) return rc;
    if ((rc = AddLine(enc, el, "RecycleLineA", s->RecycleLineA))) return rc;
    if ((rc = AddLine(enc, el, "RecycleLineB", s->RecycleLineB))) return rc;
    if ((rc = AddNumber(enc, el, "RecycleTimeA", "%g", s->RecycleTimeA))) return rc;
    return AddNumber(enc, el, "RecycleTimeB", "%g", s->RecycleTimeB);
}

int RCY_ReadXml(const char* encoding, XmlElement* parent, RecycleSettings* s) {
    if (!parent || !s) return ERROR_INVALID_HANDLE;
    // A file whose prolog names no encoding is UTF-8.
    const char* enc = encoding ? encoding : "UTF-8";
    XmlElement* el = XML_FindChild(parent, "Recycle");
    // Without the element the record keeps its previous contents, not the defaults.
    if (!el) return ERROR_SUCCESS;
    RCY_Init(s);
    ReadDouble(enc, el, "DeadVolume", &s->DeadVolume);
    ReadInt(enc, el, "DeadVolumeLock", &s->DeadVolumeLock);
    ReadInt(enc, el, "BgLines", &s->BgLines);
    ReadLine(enc, el, "RecycleLineA", &s->RecycleLineA);
    ReadLine(enc, el, "RecycleLineB", &s->RecycleLineB);
    ReadDouble(enc, el, "RecycleTimeA", &s->RecycleTimeA);
    ReadDouble(enc, el, "RecycleTimeB", &s->RecycleTimeB);
    // Rounded before the sync so that a derived dead volume matches the stored times: 1.000004 and
    // 2.000006 become 1 and 2.00001, giving 1.00001 rather than 1.
    s->RecycleTimeA = UTL_RoundDecimals(s->RecycleTimeA, kDecimals);
    s->RecycleTimeB = UTL_RoundDecimals(s->RecycleTimeB, kDecimals);
    // With the lock set, the B read from the file is replaced by A + DeadVolume.
    RCY_SyncTimes(0, s->DeadVolumeLock, &s->RecycleTimeA, &s->RecycleTimeB, s);
    return ERROR_SUCCESS;
}
