// The service commands of the second-generation modules, their log records
// and the RTF lists of both logs.
#include "drivers/frame_b/dlb_module.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_frame.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"

namespace {

// Runs the module's service commands and turns the replies into identity fields, parameter blocks,
// log lists and RTF text. A command writes its arguments into the link's request buffer, runs a
// transaction, checks the reply's length and decodes it before the next transaction reuses the
// buffer. Logs arrive in chunks: the number of records in the list is the index of the next one
// requested, and each chunk taken leaves the list sorted. The report writers hold those same lists
// while they walk them. Commands return Windows error numbers, but identification and the report
// functions return 1 for success and 0 for failure.
int CommandResult(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// Callers test this before they touch dev->link or fill the request buffer, which happens ahead of
// the checks inside DLB_Transact.
bool Ready(const DeviceContext* dev) { return dev && dev->link.rxBuf; }

int Transact(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen) {
    return DLB_Transact(&dev->link, cmd, dataLen, replyLen, dev->link.timeout);
}

// Characters go into the text record through the framework's capacity, so a
// block of four-byte characters is never written past its end.
void StoreSpecText(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text) {
    wchar_t* block = nullptr;
    const int cap = DLA_TextRecordChars(dev, paramIndex, &block);
    // A negative capacity leaves the parameter as it is. Nothing is reported, so the command that
    // fetched the text still succeeds.
    if (cap < 0) return;
    std::memcpy(block, text, static_cast<size_t>(cap) * sizeof(wchar_t));
}

int ReadSpec(DeviceContext* dev, uint16_t cmd, uint16_t paramIndex, wchar_t* out, int len) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    uint16_t got = 0;
    const int r = Transact(dev, cmd, 0, &got);
    if (r) return CommandResult(r);
    // A longer reply is accepted and its surplus ignored; only a shorter one fails.
    if (got < DLB_SPEC_LEN) return ERROR_INVALID_FUNCTION;
    const uint8_t* data = DLB_ReplyData(&dev->link);
    wchar_t text[DLB_SPEC_LEN] = {};
    // Each byte becomes one character of the same value, so 0xE9 turns into U+00E9 and is not read
    // as part of a multi-byte sequence.
    for (int i = 0; i < DLB_SPEC_LEN; ++i) text[i] = static_cast<wchar_t>(data[i]);
    StoreSpecText(dev, paramIndex, text);
    // The copy stops at the smaller of len and DLB_SPEC_LEN and adds no terminator, so a caller
    // needing one has to provide it.
    if (out)
        for (int i = 0; i < len && i < DLB_SPEC_LEN; ++i) out[i] = text[i];
    return 0;
}

// The high word comes first on the wire.
uint64_t Get64(const uint8_t* p) { return (static_cast<uint64_t>(DLB_Get32(p)) << 32) | DLB_Get32(p + 4); }

// The low word goes first here, the reverse of the wire order: bit 33 of the value is bit 1 of
// w[1].
void SetWords(uint32_t w[2], uint64_t v) {
    w[0] = static_cast<uint32_t>(v);
    w[1] = static_cast<uint32_t>(v >> 32);
}

// Orders by time, then by id for records of the same second. It compares instead of subtracting,
// since a difference of unsigned numbers would wrap. The slot holds a pointer to the record,
// whereas arg is the record itself.
template <typename Entry>
int CompareEntries(void** slot, void* arg) {
    const auto* a = static_cast<const Entry*>(*slot);
    const auto* b = static_cast<const Entry*>(arg);
    if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
    return a->id == b->id ? 0 : a->id < b->id ? -1 : 1;
}

// Only the comparison depends on the record's fields; the other list operations go to the shared
// blob handler with the record's size. A missing operand compares as equal.
template <typename Entry>
int EntryProc(void** slot, int op, void* arg) {
    if (op == LSTOP_COMPARE) {
        if (!slot || !*slot || !arg) return 0;
        return CompareEntries<Entry>(slot, arg);
    }
    return LST_BlobItemOp(slot, op, arg, sizeof(Entry));
}

// Both logs are read the same way; only the record and its decoder differ.
template <typename Entry, Entry (*Decode)(const uint8_t*)>
int TakeChunk(ItemList* list, const uint8_t* data, uint32_t len, uint16_t first, int wanted) {
    // The reply starts with the index of its first record and the record count, two bytes each.
    if (len < 4) return ERROR_INVALID_FUNCTION;
    const uint16_t echo = DLB_Get16(data);
    const uint32_t n = DLB_Get16(data + 2);
    // The echoed index must be the one requested, or records would be added twice or skipped. The
    // length must match exactly. sizeof(Entry) doubles as the record's size on the wire, so a
    // change to the struct would shift each record after the first.
    if (echo != first || len != 4 + n * sizeof(Entry)) return ERROR_INVALID_FUNCTION;
    // The log window writes its document on the GUI thread while the worker
    // takes a chunk: it sees the chunk's records all, and in order, or none.
    ItemListHold hold(list);
    int r = 0;
    for (uint32_t i = 0; i < n; ++i) {
        Entry e = Decode(data + 4 + i * sizeof(Entry));
        // Records appended before a failure stay in the list and are sorted with the rest.
        if (!LST_Append(list, &e)) {
            r = ERROR_OUTOFMEMORY;
            break;
        }
    }
    // A short chunk returns 2 although its records are kept. A negative wanted counts as 1, so it
    // gives 2 only for an empty chunk; with wanted at 0 this result cannot occur.
    if (n < static_cast<uint32_t>(wanted < 0 ? 1 : wanted)) r = ERROR_FILE_NOT_FOUND;
    LST_Sort(list, 0);
    return r;
}

template <typename Entry, Entry (*Decode)(const uint8_t*)>
int ReadChunk(DeviceContext* dev, uint16_t cmd, ItemList* list, int wanted, int clear) {
    if (!Ready(dev) || !list) return ERROR_INVALID_HANDLE;
    // Clearing comes before the count is taken, so reading restarts at record 0. If the
    // transaction then fails, the old records are gone.
    if (clear) LST_Clear(list);
    // A list of 40 records asks for record 40 next. Removing single records from the list between
    // reads would therefore make records arrive twice.
    const uint16_t first = static_cast<uint16_t>(LST_Count(list));
    uint8_t* rq = DLB_RequestData(&dev->link);
    DLB_Put16(rq, first);
    // The request names the full chunk size whatever wanted is; wanted only decides how the result
    // is judged.
    DLB_Put16(rq + 2, DLB_LOG_CHUNK);
    uint16_t got = 0;
    const int r = Transact(dev, cmd, 4, &got);
    if (r == ERROR_INVALID_DATA) return ERROR_INVALID_FUNCTION;
    if (r) {
        LST_Sort(list, 0);
        return r;
    }
    return TakeChunk<Entry, Decode>(list, DLB_ReplyData(&dev->link), got, first, wanted);
}

// Stops at a zero or after max bytes, so a field filled to its end needs no terminator. The cast
// through uint8_t keeps bytes above 127 from being sign-extended where char is signed.
std::wstring Wide(const char* text, size_t max) {
    std::wstring w;
    for (size_t i = 0; i < max && text[i]; ++i) w.push_back(static_cast<wchar_t>(static_cast<uint8_t>(text[i])));
    return w;
}

void EndList(StrBufW* out) { UTL_AppendStrBufW(out, L"\\par\n", -1); }

// What the whole-document device log leaves out of the common writer.
struct LogColumns {
    bool details;       // the row callback's states and the Details column
    bool eventNumbers;  // event bits as numbers rather than one hex word
};

// The row callback is used only with cols.details: column 0 for the two states, whose number it
// gets as the value, and column 3 for the details, which it takes from the entry.
void WriteDeviceLog(DeviceContext* dev, StrBufW* out, ItemList* log, LogColumns cols, DLA_LogRowProc rowProc) {
    // Written on the window's thread while the worker may clear the list and
    // take a chunk into it: the count and the rows are of one list.
    ItemListHold hold(log);
    DLB_WriteReportHeader(out, dev, L"Device log list", static_cast<int>(LST_Count(log)));
    UTL_AppendStrBufW(out, L"\\pard\\tx800\\tx2000\\tx3200\\tx4300\\tx5900\\tx7500\\tx8700\n\\fs18\n", -1);
    UTL_AppendStrBufW(out,
                      cols.details ? L"{\\ul\\b ID\\tab State\\tab Prev. state\\tab Time [h]\\tab Errors\\tab "
                                     L"Warnings\\tab Events\\tab Details}\\par\n\\fs18\n"
                                   : L"{\\ul\\b ID\\tab State\\tab Prev. state\\tab Time [h]\\tab Errors\\tab "
                                     L"Warnings\\tab Events}\\par\n\\fs18\n",
                      -1);
    for (ItemNode* n = LST_Walk(log, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
        const auto* e = static_cast<const DLB_LogEntry*>(n->data);
        if (!e) continue;
        // Each row is put together in a buffer of its own and appended when complete, so the
        // callback writes into the row and not into the document.
        StrBufW* row = UTL_CreateStrBufW(nullptr);
        if (!row) return;
        UTL_PrintfStrBufW(row, L"%d\\tab ", e->id);
        if (cols.details) {
            rowProc(dev, row, 0, e->state, e);
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            rowProc(dev, row, 0, e->prevState, e);
        } else {
            UTL_PrintfStrBufW(row, L"%d\\tab %d", e->state, e->prevState);
        }
        // Seconds become hours with three decimals: 5400 prints as 1.500.
        UTL_PrintfStrBufW(row, L"\\tab %.3f\\tab ", e->seconds / 3600.0);
        DLB_WriteBitList(row, e->errors, 10);
        UTL_AppendStrBufW(row, L"\\tab ", -1);
        DLB_WriteBitList(row, e->warnings, 10);
        UTL_AppendStrBufW(row, L"\\tab ", -1);
        DLB_WriteFlagBits(row, &e->events, cols.eventNumbers ? 10 : 0);
        if (cols.details) {
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            rowProc(dev, row, 3, 0, e);
        }
        UTL_AppendStrBufW(out, UTL_GetStrBufTextW(row), -1);
        UTL_AppendStrBufW(out, L" \\par\n", -1);
        UTL_FreeStrBufW(row);
    }
    EndList(out);
}

// dev is null when the device log precedes this list in the same document.
void WriteCompLog(DeviceContext* dev, StrBufW* out, ItemList* compLog) {
    // As the device log: the worker may refill the list meanwhile.
    ItemListHold hold(compLog);
    DLB_WriteReportHeader(out, dev, L"Device component log list", static_cast<int>(LST_Count(compLog)));
    UTL_AppendStrBufW(out,
                      L"\\pard\\tx1000\\tx2300\\tx4000\\tx6000\\tx8000\\tx10000\n\\fs18\n{\\ul\\b ID\\tab "
                      L"Operation\\tab Time [h]\\tab Text}\\par\n\\fs18\n",
                      -1);
    for (ItemNode* n = LST_Walk(compLog, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
        const auto* e = static_cast<const DLB_CompLogEntry*>(n->data);
        if (!e) continue;
        UTL_PrintfStrBufW(out, L"%d\\tab %d\\tab %.3f", e->id, e->operation, e->seconds / 3600.0);
        // The temporary string lives until the call ends, so its pointer is valid while the text
        // is formatted.
        UTL_PrintfStrBufW(out, L"\\tab %s \\par\n", Wide(e->text, DLB_COMPLOG_TEXT).c_str());
    }
    EndList(out);
}

// Whatever the buffer held is dropped, which is why embedded output must not pass through here.
void BeginDocument(StrBufW* out) {
    UTL_ClearStrBufW(out);
    DLA_WriteDocumentHead(out);
}

// The brace closes the RTF group that the document head opened.
void EndDocument(StrBufW* out) { UTL_AppendStrBufW(out, L"\\par\n}", -1); }

}  // namespace

// Reads 28 bytes: id at 0, the two states at 2 and 3, seconds at 4, errors at 8, warnings at 16
// and events at 24. The 64-bit fields change from high word first to low word first.
DLB_LogEntry DLB_DecodeLogEntry(const uint8_t* w) {
    DLB_LogEntry e{};
    e.id = DLB_Get16(w);
    e.state = w[2];
    e.prevState = w[3];
    e.seconds = DLB_Get32(w + 4);
    SetWords(e.errors, Get64(w + 8));
    SetWords(e.warnings, Get64(w + 16));
    e.events = DLB_Get32(w + 24);
    return e;
}

DLB_CompLogEntry DLB_DecodeCompLogEntry(const uint8_t* w) {
    DLB_CompLogEntry e{};
    e.id = DLB_Get16(w);
    e.operation = DLB_Get16(w + 2);
    e.seconds = DLB_Get32(w + 4);
    // The text is copied as raw bytes and may lack a terminator, so readers must limit themselves
    // to DLB_COMPLOG_TEXT.
    std::memcpy(e.text, w + 8, DLB_COMPLOG_TEXT);
    return e;
}

int DLB_ReadAdvSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len) {
    return ReadSpec(dev, DLB_CMD_ADVSPEC, paramIndex, out, len);
}

int DLB_ReadUserSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len) {
    return ReadSpec(dev, DLB_CMD_USERSPEC, paramIndex, out, len);
}

int DLB_PutUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    uint8_t* data = DLB_RequestData(&dev->link);
    if (!data) return ERROR_INVALID_HANDLE;
    // A negative length counts as 0, and a text that is too long is cut without an error.
    const int n = len < DLB_SPEC_LEN ? (len > 0 ? len : 0) : DLB_SPEC_LEN;
    // The whole field is sent, so zeroing it pads a short text and keeps remains of an earlier
    // request from going out.
    std::memset(data, 0, DLB_SPEC_LEN);
    // Only the low byte of a character is sent: U+20AC goes out as 0xAC.
    for (int i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(text[i]);
    const int r = Transact(dev, DLB_CMD_PUTUSERSPEC, DLB_SPEC_LEN, nullptr);
    if (r) return CommandResult(r);
    wchar_t sent[DLB_SPEC_LEN] = {};
    // The stored text is taken from the request data, which framing leaves untouched. The
    // parameter thus shows what was sent, with cut characters and padding, and it changes only
    // after the module has accepted the command.
    for (int i = 0; i < DLB_SPEC_LEN; ++i) sent[i] = static_cast<wchar_t>(data[i]);
    StoreSpecText(dev, paramIndex, sent);
    return 0;
}

int DLB_WriteUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len) {
    // Null text is allowed with length 0, which sends a field of zeros.
    if (!dev || (!text && len != 0)) return ERROR_INVALID_HANDLE;
    return DLB_PutUserSpec(dev, paramIndex, text, len);
}

int DLB_ReadBoardInfo(DeviceContext* dev, uint8_t board, void* out) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    DLB_RequestData(&dev->link)[0] = board;
    uint16_t got = 0;
    const int r = Transact(dev, DLB_CMD_BOARD, 1, &got);
    if (r) return CommandResult(r);
    if (got < DLB_BOARD_SIZE) return ERROR_INVALID_FUNCTION;
    uint8_t* rec = DLB_ReplyData(&dev->link);
    // Only these three 16-bit fields are brought to host order, in the receive buffer itself; the
    // other bytes stay as received. The local copy avoids assuming that they are aligned.
    for (int at : {44, 46, 50}) {
        uint16_t v = 0;
        std::memcpy(&v, rec + at, 2);
        DLB_SwapU16(&v);
        std::memcpy(rec + at, &v, 2);
    }
    if (out) std::memcpy(out, rec, DLB_BOARD_SIZE);
    return 0;
}

int DLB_FillBoardsBlock(DeviceContext* dev, uint16_t paramIndex) {
    if (!dev || !dev->params || paramIndex >= dev->paramCount) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[paramIndex];
    if (!rec.val.blob.data || rec.val.blob.len < DLB_BOARDS_BLOCK) return ERROR_INVALID_HANDLE;
    auto* block = static_cast<uint8_t*>(rec.val.blob.data);
    // The first two boards take 44 bytes each: hardware at 0, firmware at 8 and a 28-byte text at
    // 16. The third has only its 8-byte firmware field, from 88 to 96.
    const uint32_t at[3] = {0, 44, 88};
    for (uint8_t b = 0; b < 3; ++b) {
        uint8_t board[DLB_BOARD_SIZE];
        // A board that cannot be read is skipped with its old fields kept, and the function still
        // returns 0.
        if (DLB_ReadBoardInfo(dev, b, board)) continue;
        uint16_t fw = 0, hw = 0;
        std::memcpy(&fw, board + 44, 2);
        std::memcpy(&hw, board + 50, 2);
        char text[16];
        // A version of 205 becomes 2.05; the two-digit remainder keeps it apart from 2.5. The
        // numbers are in host order already, since DLB_ReadBoardInfo converted them.
        std::snprintf(text, sizeof text, "%d.%02d", fw / 100, fw % 100);
        if (b == 2) {
            DLB_PutTextField(block, at[b], 8, text);
            continue;
        }
        DLB_PutTextField(block, at[b] + 8, 8, text);
        // Hardware is shown as four hex digits, so 0x1A reads 001A.
        std::snprintf(text, sizeof text, "%04X", hw);
        DLB_PutTextField(block, at[b], 8, text);
        DLB_PutTextField(block, at[b] + 16, 28, DLB_TextField(board + 16, 28));
    }
    return 0;
}

int DLB_ReadEthernetInfo(DeviceContext* dev, uint16_t paramIndex, void* out) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    uint16_t got = 0;
    const int r = Transact(dev, DLB_CMD_ETHERNET, 0, &got);
    if (r) return CommandResult(r);
    if (got < DLB_ETHERNET_SIZE) return ERROR_INVALID_FUNCTION;
    const uint8_t* block = DLB_ReplyData(&dev->link);
    // Index 0 means that no parameter is to be filled. A parameter of another type or too small a
    // block is passed over silently, and the caller still gets the data through out. The numbers
    // in it stay in wire order.
    if (paramIndex != 0 && paramIndex < dev->paramCount && dev->params) {
        ParamRecord& rec = dev->params[paramIndex];
        if (rec.type == DVT_BLOB && rec.val.blob.data && rec.val.blob.len >= DLB_ETHERNET_SIZE)
            std::memcpy(rec.val.blob.data, block, DLB_ETHERNET_SIZE);
    }
    if (out) std::memcpy(out, block, DLB_ETHERNET_SIZE);
    return 0;
}

int DLB_TakeLogChunk(ItemList* list, int component, const uint8_t* data, uint32_t len, uint16_t first,
                     int wanted) {
    // component must fit the list: a list made by DLB_NewCompLogList takes component records and
    // one made by DLB_NewLogList device records, because each list's item procedure works with one
    // record type.
    if (!list || !data) return ERROR_INVALID_HANDLE;
    return component ? TakeChunk<DLB_CompLogEntry, DLB_DecodeCompLogEntry>(list, data, len, first, wanted)
                     : TakeChunk<DLB_LogEntry, DLB_DecodeLogEntry>(list, data, len, first, wanted);
}

int DLB_ReadLog(DeviceContext* dev, ItemList* list, int wanted, int clear) {
    return ReadChunk<DLB_LogEntry, DLB_DecodeLogEntry>(dev, DLB_CMD_LOG, list, wanted, clear);
}

int DLB_ReadCompLog(DeviceContext* dev, ItemList* list, int wanted, int clear) {
    return ReadChunk<DLB_CompLogEntry, DLB_DecodeCompLogEntry>(dev, DLB_CMD_COMPLOG, list, wanted, clear);
}

int DLB_Beep(DeviceContext* dev, uint8_t kind) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    DLB_RequestData(&dev->link)[0] = kind;
    return CommandResult(Transact(dev, DLB_CMD_BEEP, 1, nullptr));
}

int DLB_StopErrorSound(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    return CommandResult(Transact(dev, DLB_CMD_STOPSOUND, 0, nullptr));
}

int DLB_IdentifyModule(DeviceContext* dev, const char* prefix, wchar_t* model, wchar_t* second, wchar_t* firmware,
                       wchar_t* serial, char* name) {
    if (!Ready(dev)) return 0;
    // The identity is cleared before the command, so a failed identification does not leave the
    // previous module's fields behind.
    DRV_ClearIdentity(dev);
    uint16_t got = 0;
    if (Transact(dev, DLB_CMD_IDENTIFY, 0, &got) || got < DLB_IDENT_SIZE) return 0;
    const uint8_t* r = DLB_ReplyData(&dev->link);
    const size_t n = prefix ? std::strlen(prefix) : 0;
    // At most the 16 bytes of the model field are compared, and an empty prefix accepts any
    // module.
    if (std::memcmp(r, prefix, n < 16 ? n : 16) != 0) return 0;
    // A field ends at its first zero or at its full width, so the module need not terminate it.
    auto field = [](const uint8_t* p, size_t width) {
        std::string f;
        for (size_t i = 0; i < width && p[i]; ++i) f.push_back(static_cast<char>(p[i]));
        return f;
    };
    const std::string module = field(r, 16);
    // The full model joins the 16-byte name and the 4-byte field after it: X100 and 02 give
    // X100-02.
    const std::string full = module + "-" + field(r + 16, 4);
    const unsigned version = DLB_Get16(r + 36);
    char fw[16];
    // The version is printed as hundredths, so 317 becomes 3.17.
    std::snprintf(fw, sizeof fw, "%u.%02u", version / 100, version % 100);
    const std::string sn = field(r + 20, 16);
    // These pointers lead into local strings and end with this function. The second field is fixed
    // text, as no reply field is read for it.
    const char* const fields[4] = {full.c_str(), "n/a", fw, sn.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    // name must have room for 17 bytes, 16 characters and the terminator; it gets the model
    // without the suffix.
    if (name) std::snprintf(name, 17, "%s", module.c_str());
    return 1;
}

int DLB_OpenDevice(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Initialisation precedes opening, so the link already has this protocol's buffer sizes and a
    // sequence counter at 0 when it opens.
    DLB_InitLink(&dev->link);
    return COM_Open(&dev->link);
}

int DLB_CloseDevice(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    DLB_DoneLink();
    return 0;
}

// Each list type needs its own procedure, because the record size and the comparison are compiled
// in.
int DLB_LogItemProc(void** slot, int op, void* arg) { return EntryProc<DLB_LogEntry>(slot, op, arg); }
int DLB_CompLogItemProc(void** slot, int op, void* arg) { return EntryProc<DLB_CompLogEntry>(slot, op, arg); }
ItemList* DLB_NewLogList() { return LST_Create(DLB_LogItemProc); }
ItemList* DLB_NewCompLogList() { return LST_Create(DLB_CompLogItemProc); }
int DLB_FreeList(ItemList** list) { return DLA_FreeList(list); }

void DLB_DefaultLogRowProc(DeviceContext*, StrBufW* row, int column, uint32_t value, const void* entry) {
    // Column 3 ignores value and prints the entry's event word, 0x21 as f:00000021h; a null entry
    // prints zeros. Other columns print value as a signed number and do not touch the entry.
    if (column == 3) {
        const auto* e = static_cast<const DLB_LogEntry*>(entry);
        UTL_PrintfStrBufW(row, L"f:%08Xh", e ? e->events : 0u);
    } else {
        UTL_PrintfStrBufW(row, L"%d", static_cast<int>(value));
    }
}

int DLB_WriteLogLists(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                      DLA_LogRowProc rowProc, int embedded) {
    if (!dev || !out) return 0;
    if (!rowProc) rowProc = DLB_DefaultLogRowProc;
    // Embedded output goes after what the buffer already holds, and the caller supplies the
    // document's head and end.
    if (!embedded) BeginDocument(out);
    if (log) WriteDeviceLog(dev, out, log, {true, (options & DLA_LOGOPT_EVENTBITS) != 0}, rowProc);
    // The second list gets a null device when a device log was written, so the device is passed to
    // one report header only.
    if (compLog) WriteCompLog(log ? nullptr : dev, out, compLog);
    if (!embedded) EndDocument(out);
    return 1;
}

int DLB_BuildLogReport(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                       DLA_LogRowProc rowProc, int embedded) {
    return DLB_WriteLogLists(dev, out, log, compLog, options, rowProc, embedded);
}

int DLB_BuildDeviceLogReport(DeviceContext* dev, StrBufW* out, ItemList* log) {
    if (!dev || !out) return 0;
    BeginDocument(out);
    // Without the details columns the row callback is not called; the default one merely fills the
    // argument.
    if (log) WriteDeviceLog(dev, out, log, {false, true}, DLB_DefaultLogRowProc);
    EndDocument(out);
    return 1;
}

int DLB_BuildCompLogReport(DeviceContext* dev, StrBufW* out, ItemList* compLog) {
    if (!dev || !out) return 0;
    BeginDocument(out);
    // A null list still gives a complete document, only without rows or a header.
    if (compLog) WriteCompLog(dev, out, compLog);
    EndDocument(out);
    return 1;
}
