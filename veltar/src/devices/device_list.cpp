/*
 * Keeps the ordered list of a station's devices and stores it in, and rebuilds it from, the
 * "Devices" element of an XML file. The list owns its devices: removing one or clearing the list
 * frees them, and an added or removed device makes the signals be named anew. Writing runs through
 * small builders that remember the first error. Reading creates each device from its driver name,
 * adds it to the list and only then fills in its settings, so missing or refused values keep what
 * the driver set up; the finished list must pass DEV_ValidateList or is emptied. Copies and
 * comparisons pair devices by position.
 */
#include "devices/device_list.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <unordered_map>

#include "devices/com_enum.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/sockets.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Characters of the link addresses that take part in comparisons.
constexpr size_t kAddressChars = 64;
constexpr int kNameChars = 128;   // "Name" and the text of a scalar "Property"
constexpr uint32_t kTimeoutMin = 100;
constexpr uint32_t kTimeoutMax = 30000;
// The same number that ReadVersion makes of "1.0", so a file without a version counts as that one.
constexpr uint32_t kNoFileVersion = 100;

const char* Enc(const char* encoding) { return encoding ? encoding : "UTF-8"; }

bool Adjustable(const ParamRecord& p) { return (p.flags & DPF_ADJUSTABLE) == DPF_ADJUSTABLE; }

// The parameter's name as files store it: name and suffix joined, untranslated.
std::wstring JoinedName(const ParamRecord& p) {
    // A label "Flow" with the suffix " A" gives "Flow A". ReadProperties finds values by exactly
    // this text, so changing a label or suffix in a driver cuts the parameter off from values in
    // files already saved.
    return UTL_FieldTextW(p.label, std::size(p.label)) + UTL_FieldTextW(p.suf, std::size(p.suf));
}

// Two devices share a link address. User-id links never conflict: several
// devices may sit behind one id.
bool SameAddress(const DeviceContext* a, const DeviceContext* b) {
    const CommLink& x = a->link;
    const CommLink& y = b->link;
    // A serial and a network link can never collide, so only links of one type are compared
    // further.
    if (x.type != y.type) return false;
    switch (x.type) {
    case COML_SERIAL:
        return x.comPort == y.comPort;
    case COML_TCP:
        // The hosts are compared as text and case counts; a host name and the numeric address
        // behind it are taken as different.
        return x.port == y.port && std::wcsncmp(x.host, y.host, kAddressChars) == 0;
    default:
        return false;
    }
}

bool ConflictsWithList(const DeviceList* list, const DeviceContext* dev) {
    for (int32_t i = 0; i < list->count; ++i) {
        const DeviceContext* other = list->items[i];
        // The device may already be in the list, so it is not compared with itself.
        if (other && other != dev && SameAddress(other, dev)) return true;
    }
    return false;
}

// ---- Comparing devices ----------------------------------------------------------------

bool LinksDiffer(const CommLink& a, const CommLink& b) {
    // Each setting counts whether or not the chosen link type uses it: another baud rate makes two
    // TCP links differ. Run-time state such as the error counter is left out.
    return a.type != b.type || a.comPort != b.comPort || a.baud != b.baud || a.dataBits != b.dataBits ||
           a.parity != b.parity || a.stopBits != b.stopBits || a.handshake != b.handshake ||
           std::wcsncmp(a.host, b.host, std::size(a.host)) != 0 || a.port != b.port ||
           a.connectTimeout != b.connectTimeout || std::wcsncmp(a.userId, b.userId, std::size(a.userId)) != 0 ||
           a.timeout != b.timeout || a.retries != b.retries;
}

bool SignalsDiffer(const SignalRecord& a, const SignalRecord& b) {
    return std::wcsncmp(a.name, b.name, DEV_SIGNAL_NAME_LEN) != 0 ||
           std::wcsncmp(a.label, b.label, DEV_SIGNAL_NAME_LEN) != 0 || a.pidx != b.pidx ||
           a.disabled != b.disabled || a.hidden != b.hidden || a.my != b.my || a.oy != b.oy;
}

bool DevicesDiffer(const DeviceContext* a, const DeviceContext* b) {
    // Two empty slots are equal; an empty slot and a device differ.
    if (!a || !b) return a != b;
    if (std::wcsncmp(a->label, b->label, DEV_LABEL_LEN) != 0) return true;
    if (LinksDiffer(a->link, b->link)) return true;
    if (a->protocolFlags != b->protocolFlags || a->typeMask != b->typeMask || a->color != b->color) return true;
    if (a->minInterval != b->minInterval || a->interval != b->interval || a->interval2 != b->interval2) return true;
    if (a->paramCount != b->paramCount) return true;
    // The counts are equal from here on, so one index serves both arrays. A missing array on
    // either side skips the comparison.
    for (int i = 0; i < a->paramCount && a->params && b->params; ++i)
        if (DEV_ParamDiffers(&a->params[i], &b->params[i])) return true;
    if (a->actionCount != b->actionCount) return true;
    for (int i = 0; i < a->actionCount && a->actions && b->actions; ++i) {
        const ActionRecord& x = a->actions[i];
        const ActionRecord& y = b->actions[i];
        if (std::wcsncmp(x.label, y.label, std::size(x.label)) != 0 ||
            std::wcsncmp(x.suf, y.suf, std::size(x.suf)) != 0)
            return true;
    }
    if (a->signalCount != b->signalCount) return true;
    for (int i = 0; i < a->signalCount && a->signals && b->signals; ++i)
        if (SignalsDiffer(a->signals[i], b->signals[i])) return true;
    // The two dn settings count as soon as one of the devices offers them; when neither does,
    // leftover contents make no difference.
    if (a->dnAvailable || b->dnAvailable) {
        if (a->dnUse != b->dnUse) return true;
        if (std::wcsncmp(a->dnFormat, b->dnFormat, DEV_DNFORMAT_LEN) != 0) return true;
    }
    return false;
}

// The same parameter of two devices of one shape, or null.
const ParamRecord* Twin(const DeviceContext* a, const DeviceContext* b, int i) {
    // Callers pass an index below the paramCount of b; the equal counts make it valid for a as
    // well.
    if (!a || !b || !a->params || !b->params || a->paramCount != b->paramCount) return nullptr;
    const ParamRecord& x = a->params[i];
    // A value of one type read as another would hand a pointer out as a number.
    return x.type == b->params[i].type ? &x : nullptr;
}

// ---- Writing ------------------------------------------------------------------------------

// Builds children of one element and keeps the first builder error, so the
// writer reads as a list of fields.
class Builder {
public:
    // A null element is allowed: Add then does nothing and returns null.
    Builder(const char* enc, XmlElement* el) : enc_(enc), el_(el) {}
    XmlElement* Add(const char* name, const wchar_t* text) {
        // After the first error each further call does nothing and returns null, and Attr accepts
        // that null. Callers can thus write a whole list of fields and look at error() once at the
        // end.
        if (err_ || !el_) return nullptr;
        XmlElement* out = nullptr;
        err_ = XML_AddElementW(enc_, &el_->children, &out, name, text);
        return err_ ? nullptr : out;
    }
    XmlElement* AddA(const char* name, const char* text) {
        if (err_ || !el_) return nullptr;
        XmlElement* out = nullptr;
        err_ = XML_AddElement(enc_, &el_->children, &out, name, text);
        return err_ ? nullptr : out;
    }
    template <typename... Args>
    XmlElement* AddF(const char* name, const wchar_t* format, Args... args) {
        // The 64 characters are meant for numbers; texts of free length go through Add.
        wchar_t text[64];
        PLT_swprintf(text, std::size(text), format, args...);
        return Add(name, text);
    }
    void Attr(XmlElement* el, const char* name, const wchar_t* value) {
        if (err_ || !el) return;
        err_ = XML_AddAttrW(enc_, &el->attrs, name, value);
    }
    template <typename... Args>
    void AttrF(XmlElement* el, const char* name, const wchar_t* format, Args... args) {
        wchar_t text[64];
        PLT_swprintf(text, std::size(text), format, args...);
        Attr(el, name, text);
    }
    // The child starts with the parent's error, so nothing is built below an element that could
    // not be created. It keeps its own copy from then on, and the parent must call Take afterwards
    // or a child's error is lost.
    Builder Child(XmlElement* el) const { return Builder(enc_, el, err_); }
    void Take(const Builder& child) { Fail(child.err_); }
    void Fail(int err) {
        // The first error wins, since later ones are often only its consequence.
        if (!err_) err_ = err;
    }
    int error() const { return err_; }
    const char* enc() const { return enc_; }

private:
    Builder(const char* enc, XmlElement* el, int err) : enc_(enc), el_(el), err_(err) {}
    const char* enc_;
    XmlElement* el_;
    int err_ = 0;
};

// The reader accepts exactly "True" as true, so the spelling is part of the file format.
const wchar_t* BoolText(uint32_t v) { return v ? L"True" : L"False"; }

// The text of a property value; the numeric forms are those of the "C" locale.
int ValueText(const ParamRecord& p, std::wstring& out, char** hex) {
    wchar_t text[64] = L"";
    const ParamValue& v = p.val;
    // The result goes to out for every type but DVT_BLOB, which sets *hex instead; the caller
    // frees that string.
    switch (p.type) {
    case DVT_BOOL:
        out = BoolText(v.u);
        return ERROR_SUCCESS;
    case DVT_INT:
        PLT_swprintf(text, std::size(text), L"%d", v.i);
        break;
    case DVT_DOUBLE:
        PLT_swprintf(text, std::size(text), L"%g", v.d);
        break;
    case DVT_INT64:
        PLT_swprintf(text, std::size(text), L"%I64d", v.i64);
        break;
    case DVT_UINT64:
        PLT_swprintf(text, std::size(text), L"%I64u", v.u64);
        break;
    case DVT_HEX:
        // Eight digits with leading zeros: 255 becomes 000000FF.
        PLT_swprintf(text, std::size(text), L"%08X", v.u);
        break;
    case DVT_BLOB:
        // A block without data or without length is encoded as an empty one, so a pointer and a
        // length that disagree are never used together.
        return XML_HexEncode(v.blob.len ? v.blob.data : nullptr, v.blob.data ? v.blob.len : 0, hex);
    case DVT_TEXT:
        // Never beyond the bytes the value owns, even when it lacks its terminator.
        out = v.blob.data ? UTL_FieldTextW(static_cast<const wchar_t*>(v.blob.data), v.blob.len / sizeof(wchar_t))
                          : std::wstring();
        return ERROR_SUCCESS;
    default:
        // Types without a case of their own are stored as unsigned numbers, and ReadScalarValue
        // reads them back the same way.
        PLT_swprintf(text, std::size(text), L"%u", v.u);
        break;
    }
    out = text;
    return ERROR_SUCCESS;
}

void WriteComm(Builder& b, const DeviceContext* dev) {
    const CommLink& l = dev->link;
    b.AddF("Mode", L"%d", l.type);
    // The settings of each link kind the device offers are written, not just those of the current
    // mode, so the others survive a save while a different mode is active.
    if (l.kinds & COMK_SERIAL) {
        b.AddF("COM", L"%d", l.comPort);
        b.AddF("Baudrate", L"%u", l.baud);
        // The casts give the variadic call the int that the conversion %d expects, whatever the
        // width of the field.
        b.AddF("Databits", L"%d", static_cast<int>(l.dataBits));
        b.AddF("Parity", L"%d", static_cast<int>(l.parity));
        b.AddF("Stopbits", L"%d", static_cast<int>(l.stopBits));
        b.AddF("Handshake", L"%d", static_cast<int>(l.handshake));
    }
    if (l.kinds & COMK_TCP) {
        b.Add("IP", UTL_FieldTextW(l.host, std::size(l.host)).c_str());
        b.AddF("Port", L"%d", static_cast<int>(l.port));
    }
    if (l.kinds & COMK_USERID) b.Add("UserID", UTL_FieldTextW(l.userId, std::size(l.userId)).c_str());
    b.AddF("Timeout", L"%u", l.timeout);
    b.AddF("Param", L"%lu", dev->protocolFlags);
}

void WriteProperties(Builder& b, const DeviceContext* dev) {
    for (int i = 0; i < dev->paramCount && dev->params && !b.error(); ++i) {
        const ParamRecord& p = dev->params[i];
        if (!Adjustable(p)) continue;
        std::wstring text;
        char* hex = nullptr;
        // A failed conversion stops the writing through the builder's error; without it the file
        // would lack a property and still look complete.
        if (const int err = ValueText(p, text, &hex)) {
            b.Fail(err);
            return;
        }
        // A blob goes out as narrow hex digits, any other type as wide text. Freeing hex
        // afterwards is harmless for those types, as it is still null.
        XmlElement* prop = hex ? b.AddA("Property", hex) : b.Add("Property", text.c_str());
        std::free(hex);
        // The index, the type and the unit are additional information; ReadProperties finds a
        // value by name and converts it by the type the driver declares.
        b.AttrF(prop, "pidx", L"%u", static_cast<unsigned>(i));
        b.Attr(prop, "name", JoinedName(p).c_str());
        b.AttrF(prop, "type", L"%d", static_cast<int>(p.type));
        if (p.unit[0]) b.Attr(prop, "unit", UTL_FieldTextW(p.unit, std::size(p.unit)).c_str());
    }
}

void WriteSignals(Builder& b, const DeviceContext* dev) {
    if (dev->dnAvailable) {
        b.Add("DnUse", BoolText(dev->dnUse));
        b.Add("DnFormat", UTL_FieldTextW(dev->dnFormat, DEV_DNFORMAT_LEN).c_str());
    }
    for (int s = 0; s < dev->signalCount && dev->signals && !b.error(); ++s) {
        const SignalRecord& r = dev->signals[s];
        XmlElement* sig = b.Add("Signal", UTL_FieldTextW(r.label, DEV_SIGNAL_NAME_LEN).c_str());
        b.Attr(sig, "name", UTL_FieldTextW(r.name, DEV_SIGNAL_NAME_LEN).c_str());
        // This number is the key by which ReadSignals finds the signal again.
        b.AttrF(sig, "pidx", L"%u", static_cast<unsigned>(r.pidx));
        b.Attr(sig, "disabled", BoolText(r.disabled));
        b.Attr(sig, "hidden", BoolText(r.hidden));
        // An unscaled signal gets no scale attributes, and the reader starts from 1 and 0, so
        // leaving them out loses nothing. As soon as one of the two deviates, both are written.
        if (r.my != 1.0 || r.oy != 0.0) {
            b.AttrF(sig, "my", L"%.8g", r.my);
            b.AttrF(sig, "oy", L"%.8g", r.oy);
        }
    }
}

int WriteDevice(Builder& parent, const DeviceContext* dev) {
    DeviceInfo info;
    const bool known = DEV_GetInfo(dev, &info) != 0;
    XmlElement* el = parent.Add("Device", nullptr);
    // When the element could not be created, el is null and the parent's error is passed along, so
    // everything below turns into steps without effect.
    Builder b = parent.Child(el);
    // A device whose driver information cannot be found still gets an element, with a placeholder
    // name; ReadDevice drops any name that has no driver.
    b.Add("Name", known ? info.id : L"???");
    b.Add("Version", known && info.version ? info.version : L"");
    b.Add("Label", UTL_FieldTextW(dev->label, DEV_LABEL_LEN).c_str());
    XmlElement* comm = b.Add("CommSettings", nullptr);
    Builder bc = b.Child(comm);
    WriteComm(bc, dev);
    b.Take(bc);
    XmlElement* measure = b.Add("MeasureSettings", nullptr);
    Builder bm = b.Child(measure);
    bm.AddF("Interval", L"%ld", dev->interval);
    bm.AddF("Interval2", L"%ld", dev->interval2);
    b.Take(bm);
    XmlElement* props = b.Add("Properties", nullptr);
    Builder bp = b.Child(props);
    WriteProperties(bp, dev);
    b.Take(bp);
    XmlElement* sigs = b.Add("Signals", nullptr);
    Builder bs = b.Child(sigs);
    WriteSignals(bs, dev);
    b.Take(bs);
    parent.Take(b);
    return parent.error();
}

// ---- Reading ------------------------------------------------------------------------------

// The element's text as narrow bytes of at most n characters; false when the
// element or its text is missing or does not convert.
bool NarrowText(const char* enc, XmlElement* el, char* buffer, size_t n) {
    return el && XML_GetText(enc, el, buffer, n) == 1;
}

bool ChildText(const char* enc, XmlElement* parent, const char* name, char* buffer, size_t n) {
    return NarrowText(enc, XML_FindChild(parent, name), buffer, n);
}

// Decimal integers as the program has always read them: optional sign,
// digits, anything after them ignored; 64-bit, wrapping like the C
// library's unsigned conversions.
int64_t ParseInt64(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint64_t v = 0;
    // Text without a leading digit gives 0, and "12abc" gives 12.
    for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + static_cast<uint64_t>(*text - '0');
    // The sign is applied in unsigned arithmetic, where wrapping is defined: for "-5", ~5 + 1 is
    // 2^64 - 5, which converts to -5. Negating a signed value would overflow for the smallest
    // 64-bit number.
    return static_cast<int64_t>(negative ? ~v + 1 : v);
}

// Keeps the low 32 bits, so "-1" becomes 4294967295. That is the bit pattern of a signed -1, which
// lets this function read DVT_INT values as well.
uint32_t ParseU32(const char* text) { return static_cast<uint32_t>(ParseInt64(text)); }

bool ChildU32(const char* enc, XmlElement* parent, const char* name, uint32_t* out) {
    char text[kNameChars + 1];
    // When the child is missing, *out is left alone; callers must use it only after a true result.
    if (!ChildText(enc, parent, name, text, sizeof text)) return false;
    *out = ParseU32(text);
    return true;
}

bool AttrText(const char* enc, XmlElement* el, const char* name, char* buffer, size_t n) {
    XmlAttribute* a = XML_FindAttr(el, name);
    return a && XML_GetAttrValue(enc, a, buffer, n) == 1;
}

bool AttrDouble(const char* enc, XmlElement* el, const char* name, double* out) {
    char text[kNameChars + 1];
    if (!AttrText(enc, el, name, text, sizeof text)) return false;
    // The decimal point is fixed as '.', so the user's locale does not change how a file is read.
    const double v = static_cast<double>(UTL_ParseDoubleA(text, '.'));
    // A scale that is not a number would spoil every point drawn with it.
    if (!std::isfinite(v)) return false;
    *out = v;
    return true;
}

void ReadComm(const char* enc, XmlElement* comm, DeviceContext* dev) {
    CommLink& l = dev->link;
    uint32_t v = 0;
    if (ChildU32(enc, comm, "Mode", &v)) {
        const int32_t mode = static_cast<int32_t>(v);
        // The mode in the file counts only if the driver supports that kind of link.
        const bool offered = (mode == COML_SERIAL && (l.kinds & COMK_SERIAL)) ||
                             (mode == COML_TCP && (l.kinds & COMK_TCP)) ||
                             (mode == COML_USERID && (l.kinds & COMK_USERID));
        // A known mode that the device does not offer is replaced by the first one it does, in the
        // order serial, TCP, user id. A file asking for TCP on a serial-only device thus ends with
        // serial. A number outside the three modes is kept as it is.
        if (mode == COML_SERIAL || mode == COML_TCP || mode == COML_USERID) {
            if (offered)
                l.type = mode;
            else if (l.kinds & COMK_SERIAL)
                l.type = COML_SERIAL;
            else if (l.kinds & COMK_TCP)
                l.type = COML_TCP;
            else if (l.kinds & COMK_USERID)
                l.type = COML_USERID;
            else
                l.type = COML_SERIAL;
        } else {
            l.type = mode;
        }
    }
    // Read whenever the device offers a serial link, even if another mode is active, to match what
    // WriteComm stores.
    if (l.kinds & COMK_SERIAL) {
        char text[kNameChars + 1];
        if (ChildText(enc, comm, "COM", text, sizeof text)) {
            const int64_t port = ParseInt64(text);
            // Clamped while still 64 bits wide. Cut to 32 bits first, 4294967297 would turn into
            // port 1; this way it becomes DEV_MAX_COMPORT, and 0 becomes 1.
            l.comPort = static_cast<int32_t>(std::clamp<int64_t>(port, 1, DEV_MAX_COMPORT));
        }
        // A value that the driver does not allow is ignored and the present one stays; the same
        // holds for the four settings below.
        if (ChildU32(enc, comm, "Baudrate", &v) && COM_BaudAllowed(l.allowed[0], v)) l.baud = v;
        if (ChildU32(enc, comm, "Databits", &v) && COM_DataBitsAllowed(l.allowed[1], v)) l.dataBits = v;
        if (ChildU32(enc, comm, "Parity", &v) && COM_ParityAllowed(l.allowed[2], v)) l.parity = v;
        if (ChildU32(enc, comm, "Stopbits", &v) && COM_StopBitsAllowed(l.allowed[3], v)) l.stopBits = v;
        if (ChildU32(enc, comm, "Handshake", &v) && COM_HandshakeAllowed(l.allowed[4], v)) l.handshake = v;
    }
    if (l.kinds & COMK_TCP) {
        wchar_t host[kAddressChars];
        if (XML_GetTextW(enc, XML_FindChild(comm, "IP"), host, std::size(host)) == 1)
            UTL_CopyTextW(l.host, std::size(l.host), host);
        if (ChildU32(enc, comm, "Port", &v)) l.port = static_cast<uint16_t>(v);
    }
    if (l.kinds & COMK_USERID) {
        wchar_t id[kAddressChars];
        const int got = XML_GetTextW(enc, XML_FindChild(comm, "UserID"), id, std::size(id));
        // Answer -1 empties the id, so an id saved as empty replaces a default. The host above has
        // no such case and keeps its old text.
        if (got == 1)
            UTL_CopyTextW(l.userId, std::size(l.userId), id);
        else if (got == -1)
            l.userId[0] = 0;
    }
    // Limits rather than refuses: 50 becomes 100 and 60000 becomes 30000.
    if (ChildU32(enc, comm, "Timeout", &v)) l.timeout = std::clamp(v, kTimeoutMin, kTimeoutMax);
    if (ChildU32(enc, comm, "Param", &v)) dev->protocolFlags = v;
    // Done once at the end, when each part the text may show has its final value.
    DEV_UpdateLinkText(dev);
}

void ReadMeasure(const char* enc, XmlElement* measure, DeviceContext* dev) {
    // A negative minimum counts as 0, and the upper limit is applied to it as well, because
    // std::clamp requires a lower bound that does not exceed the upper one.
    const uint32_t minimum =
        std::min<uint32_t>(dev->minInterval > 0 ? static_cast<uint32_t>(dev->minInterval) : 0, DEV_INTERVAL_MAX);
    uint32_t v = 0;
    // The number is unsigned here, so "-1" arrives as 4294967295 and ends as DEV_INTERVAL_MAX.
    if (ChildU32(enc, measure, "Interval", &v))
        dev->interval = static_cast<int32_t>(std::clamp<uint32_t>(v, minimum, DEV_INTERVAL_MAX));
    if (ChildU32(enc, measure, "Interval2", &v))
        dev->interval2 = static_cast<int32_t>(std::clamp<uint32_t>(v, minimum, DEV_INTERVAL_MAX));
}

// A text value from the file. A driver-owned buffer keeps its place and
// length; it is always left terminated, so a text cut to fit cannot make
// readers run past it.
int ReadTextValue(const char* enc, XmlElement* el, ParamRecord& p) {
    wchar_t* text = nullptr;
    // With answer 1 the text is this function's to free, which each path below does. Other answers
    // apart from -2 store an empty text.
    const int got = XML_DupTextW(enc, el, &text);
    if (got == -2) return ERROR_SUCCESS;  // unreadable text: the value stays as it was
    const wchar_t* t = got == 1 ? text : L"";
    const size_t bytes = (std::wcslen(t) + 1) * sizeof(wchar_t);
    if (p.flags & DPF_INTERNAL) {
        if (p.val.blob.data && p.val.blob.len) {
            const size_t room = p.val.blob.len;
            // Copies no more than the driver's buffer holds. With 8 bytes of room and 2-byte
            // characters, "abcd" needs 10: four characters are copied, then the last is replaced
            // by the terminator, leaving "abc".
            std::memcpy(p.val.blob.data, t, std::min(room, bytes));
            if (bytes > room && room >= sizeof(wchar_t))
                static_cast<wchar_t*>(p.val.blob.data)[room / sizeof(wchar_t) - 1] = 0;
        }
        std::free(text);
        return ERROR_SUCCESS;
    }
    // The new block is allocated before the old one is freed, so running out of memory leaves the
    // value intact.
    void* block = std::malloc(bytes);
    if (!block) {
        std::free(text);
        return ERROR_OUTOFMEMORY;
    }
    std::memcpy(block, t, bytes);
    std::free(text);
    std::free(p.val.blob.data);
    p.val.blob.data = block;
    // The length is in bytes and includes the terminator: "abc" counts four characters.
    p.val.blob.len = static_cast<uint32_t>(bytes);
    return ERROR_SUCCESS;
}

int ReadBlobValue(XmlElement* el, ParamRecord& p) {
    // Hex digits are ASCII in every encoding the files use.
    const char* hex = el->text ? el->text : "";
    if (p.flags & DPF_INTERNAL) {
        // A driver that has not provided its buffer has nowhere to put the data; the value is
        // passed over without an error.
        if (!p.val.blob.data || !p.val.blob.len) return ERROR_SUCCESS;
        return XML_HexDecode(hex, p.val.blob.len, p.val.blob.data);
    }
    size_t size = 0;
    void* block = nullptr;
    // Decoding comes before the old block is freed, so unreadable digits end the reading with the
    // old value still in place.
    if (const int err = XML_HexDecodeAlloc(hex, &size, &block)) return err;
    // The length field has 32 bits; a larger size would be cut and no longer match the block.
    if (size > UINT32_MAX) {
        std::free(block);
        return ERROR_BAD_FORMAT;
    }
    std::free(p.val.blob.data);
    if (size == 0) {
        // A length of 0 means "no block": the framework would never free one.
        std::free(block);
        block = nullptr;
    }
    p.val.blob.data = block;
    p.val.blob.len = static_cast<uint32_t>(size);
    return ERROR_SUCCESS;
}

void ReadScalarValue(const char* enc, XmlElement* el, ParamRecord& p) {
    char text[kNameChars + 1] = "";
    const int got = XML_GetText(enc, el, text, sizeof text);
    // These answers keep the value the driver set up. With any other answer the conversion runs on
    // the buffer, which starts out empty.
    if (got == -2 || got == 0) return;
    ParamValue& v = p.val;
    switch (p.type) {
    case DVT_BOOL:
        // Any text other than "True", including "true" or "1", reads as false.
        v.u = std::strcmp(text, "True") == 0 ? 1 : 0;
        break;
    case DVT_DOUBLE:
        v.d = static_cast<double>(UTL_ParseDoubleA(text, '.'));
        break;
    case DVT_INT64:
    case DVT_UINT64:
        // One conversion for both: "%I64u" values above the signed range wrap back.
        v.i64 = ParseInt64(text);
        break;
    case DVT_HEX:
        v.u = UTL_ParseHexA(text);
        break;
    default:
        // Signed integers come through here as well: the union receives the 32-bit pattern, which
        // is then read as a signed number.
        v.u = ParseU32(text);
        break;
    }
}

int ReadProperties(const char* enc, XmlElement* props, DeviceContext* dev) {
    if (!props || !dev->params || !dev->paramCount) return ERROR_SUCCESS;
    // First "Property" of each name, as a search from the top would find it.
    std::unordered_map<std::wstring, XmlElement*> byName;
    for (XmlElement* el = props->children.first; el; el = el->next) {
        if (!el->name || std::strcmp(el->name, "Property") != 0) continue;
        wchar_t* name = nullptr;
        if (XML_DupAttrValueW(enc, XML_FindAttr(el, "name"), &name) != 1) continue;
        // emplace leaves an existing entry alone, which is what makes the first of several equal
        // names win. It also copies the name, so the string can be freed right after.
        byName.emplace(name, el);
        std::free(name);
    }
    for (int i = 0; i < dev->paramCount; ++i) {
        ParamRecord& p = dev->params[i];
        // Records that are not adjustable are never taken from a file, even when it contains a
        // property of that name.
        if (!Adjustable(p)) continue;
        const auto it = byName.find(JoinedName(p));
        // A parameter absent from the file, such as one added to the driver later, keeps its
        // present value.
        if (it == byName.end()) continue;
        int err = ERROR_SUCCESS;
        if (p.type == DVT_TEXT)
            err = ReadTextValue(enc, it->second, p);
        else if (p.type == DVT_BLOB)
            err = ReadBlobValue(it->second, p);
        else
            ReadScalarValue(enc, it->second, p);
        // Only texts and blobs can fail, through lack of memory or undecodable data. Such a
        // failure leaves the parameters after it unread.
        if (err) return err;
    }
    return ERROR_SUCCESS;
}

void ReadSignals(const char* enc, XmlElement* sigs, DeviceContext* dev) {
    if (!sigs || !dev->signals || !dev->signalCount) return;
    char text[kNameChars + 1];
    // The element switches the setting on only when the device offers it and the text is "True";
    // without the element the setting stays as it was.
    if (XmlElement* use = XML_FindChild(sigs, "DnUse"))
        dev->dnUse = dev->dnAvailable && NarrowText(enc, use, text, sizeof text) && std::strcmp(text, "True") == 0;
    wchar_t format[DEV_DNFORMAT_LEN];
    if (XmlElement* f = XML_FindChild(sigs, "DnFormat")) {
        const int got = XML_GetTextW(enc, f, format, std::size(format));
        if (got == 1)
            UTL_CopyTextW(dev->dnFormat, DEV_DNFORMAT_LEN, format);
        else if (got == -1)
            dev->dnFormat[0] = 0;
    }
    std::unordered_map<std::string, XmlElement*> byIndex;
    for (XmlElement* el = sigs->children.first; el; el = el->next) {
        if (!el->name || std::strcmp(el->name, "Signal") != 0) continue;
        // Signals are matched by the text of the attribute, not by its number, and again the first
        // of equal keys counts.
        if (AttrText(enc, el, "pidx", text, sizeof text)) byIndex.emplace(text, el);
    }
    for (int s = 0; s < dev->signalCount; ++s) {
        SignalRecord& r = dev->signals[s];
        char key[16];
        // Formatted with the same "%u" as in WriteSignals, so that the texts are equal: 7 finds
        // "7" but not "07".
        std::snprintf(key, sizeof key, "%u", static_cast<unsigned>(r.pidx));
        const auto it = byIndex.find(key);
        if (it == byIndex.end()) continue;
        XmlElement* el = it->second;
        wchar_t label[DEV_SIGNAL_NAME_LEN];
        const int got = XML_GetTextW(enc, el, label, std::size(label));
        // Without a usable text the signal keeps its present label.
        if (got == 1) UTL_CopyTextW(r.label, DEV_SIGNAL_NAME_LEN, label);
        if (AttrText(enc, el, "disabled", text, sizeof text)) r.disabled = std::strcmp(text, "True") == 0;
        if (AttrText(enc, el, "hidden", text, sizeof text)) r.hidden = std::strcmp(text, "True") == 0;
        double my = 1.0;
        double oy = 0.0;
        // A scale may stand in a child element or in attributes of the signal itself. The
        // attributes are read second and win where both exist; AttrDouble leaves a number alone
        // when its attribute is missing or not finite.
        if (XmlElement* scale = XML_FindChild(el, "Scale")) {
            AttrDouble(enc, scale, "my", &my);
            AttrDouble(enc, scale, "oy", &oy);
        }
        AttrDouble(enc, el, "my", &my);
        AttrDouble(enc, el, "oy", &oy);
        // A factor of 0 would flatten the signal to a constant, so it is refused together with its
        // offset. When the file gives no scale, this sets 1 and 0: a lone my="2" yields 2 and 0.
        if (my != 0.0) {
            r.my = my;
            r.oy = oy;
        }
    }
}

uint32_t ReadVersion(const char* enc, XmlElement* device) {
    char text[kNameChars + 1];
    if (!ChildText(enc, device, "Version", text, sizeof text)) return kNoFileVersion;
    const uint32_t major = ParseU32(text);
    const char* dot = std::strchr(text, '.');
    const uint32_t minor = dot ? ParseU32(dot + 1) : 0;
    // Makes one comparable number of the text: "2.15" gives 215, "2.5" gives 205 and "3" gives
    // 300. The remainder keeps the minor part from spilling into the major one.
    return major * 100 + minor % 100;
}

// One "Device": ERROR_SUCCESS with *added set when the device joined the list, ERROR_SUCCESS
// without when it was dropped, or the error that ends the reading.
int ReadDevice(const char* enc, XmlElement* el, DeviceList* list) {
    wchar_t name[kNameChars + 1];
    // An element without a usable name, or naming a driver that cannot be found, is skipped, so
    // that one such device does not spoil the rest of the file.
    if (XML_GetTextW(enc, XML_FindChild(el, "Name"), name, std::size(name)) != 1 || !name[0]) return ERROR_SUCCESS;
    DriverCreateFn create = DEV_FindDriver(name, nullptr);
    if (!create) return ERROR_SUCCESS;
    DeviceContext* dev = DEV_Create(create);
    if (!dev) {
        // Fetched before any other call can overwrite it. Only lack of memory ends the reading;
        // any other failure to create the device just drops it.
        const DWORD err = GetLastError();
        return err == ERROR_OUTOFMEMORY ? ERROR_OUTOFMEMORY : ERROR_SUCCESS;
    }
    // The device joins the list before its settings are read, so from here on the list owns it and
    // the error returns below must not free it. Only when the joining itself fails is it still
    // ours.
    if (const int err = DEV_AddToList(dev, list)) {
        DEV_Free(dev);
        return err;
    }
    if (XmlElement* label = XML_FindChild(el, "Label")) {
        wchar_t text[DEV_LABEL_LEN];
        const int got = XML_GetTextW(enc, label, text, std::size(text));
        if (got == -2) return ERROR_INVALID_DATA;
        // An empty label is passed as null, like one without usable text.
        DEV_SetLabel(dev, got == 1 && text[0] ? text : nullptr);
    }
    const uint32_t version = ReadVersion(enc, el);
    if (XmlElement* comm = XML_FindChild(el, "CommSettings")) ReadComm(enc, comm, dev);
    if (XmlElement* measure = XML_FindChild(el, "MeasureSettings")) ReadMeasure(enc, measure, dev);
    if (const int err = ReadProperties(enc, XML_FindChild(el, "Properties"), dev)) return err;
    ReadSignals(enc, XML_FindChild(el, "Signals"), dev);
    // Sent last, when all the settings are in place. The driver receives the file's version as a
    // number such as 215 and can tell from it how old the values are.
    if (dev->ops.OpEvent) dev->ops.OpEvent(dev, DEVE_LOADED, static_cast<int>(version));
    return ERROR_SUCCESS;
}

}  // namespace

// ---- Membership ---------------------------------------------------------------------------

int DEV_AddToList(DeviceContext* dev, DeviceList* list) {
    // A negative count is refused before it is converted to size_t, where it would become a huge
    // size.
    if (!dev || !list || list->count < 0) return ERROR_INVALID_HANDLE;
    const size_t n = static_cast<size_t>(list->count);
    auto* items = static_cast<DeviceContext**>(std::realloc(list->items, (n + 1) * sizeof(DeviceContext*)));
    // On failure realloc leaves the old array valid and the list unchanged, and the device still
    // belongs to the caller.
    if (!items) return ERROR_OUTOFMEMORY;
    items[n] = dev;
    list->items = items;
    list->count = static_cast<int32_t>(n + 1);
    // Signal names carry the device's number in the list, so they are renewed after each change of
    // membership.
    DEV_NameSignals(list);
    return ERROR_SUCCESS;
}

int DEV_RemoveFromList(int index, DeviceList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    if (index < 0 || index >= list->count || !list->items) return ERROR_INVALID_DATA;
    DeviceContext* dev = list->items[index];
    // memmove, because source and target overlap. Removing index 1 of 4 moves 4 - 1 - 1 = 2
    // pointers down by one place.
    std::memmove(&list->items[index], &list->items[index + 1],
                 static_cast<size_t>(list->count - index - 1) * sizeof(DeviceContext*));
    --list->count;
    // An empty list has no array, which also spares the next realloc a leftover block.
    if (list->count == 0) {
        std::free(list->items);
        list->items = nullptr;
    }
    // A smaller array is only a saving: the old one still holds the rest.
    DEV_ForgetSignalTaps(dev);
    // Freed only after it has left the array and its signal taps are forgotten, so that neither
    // still refers to it.
    DEV_Free(dev);
    // The devices behind the gap have moved up one place, and with that their numbers have
    // changed.
    DEV_NameSignals(list);
    return ERROR_SUCCESS;
}

int DEV_RemoveDevice(DeviceContext* dev, DeviceList* list) {
    const int index = DEV_IndexInList(dev, list);
    // The index is -1 for a null device or list as well as for a device that is not a member.
    if (index < 0) return ERROR_INVALID_HANDLE;
    return DEV_RemoveFromList(index, list);
}

int DEV_ClearList(DeviceList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    for (int32_t i = 0; i < list->count && list->items; ++i) {
        // Taps are forgotten before each device is freed, in the same order as in
        // DEV_RemoveFromList. The DeviceList record itself stays with the caller.
        DEV_ForgetSignalTaps(list->items[i]);
        DEV_Free(list->items[i]);
    }
    std::free(list->items);
    list->items = nullptr;
    list->count = 0;
    return ERROR_SUCCESS;
}

int DEV_IndexInList(const DeviceContext* dev, const DeviceList* list) {
    if (!dev || !list || !list->items) return -1;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i] == dev) return i;
    return -1;
}

DeviceContext* DEV_GetDeviceOfType(int index, uint32_t typeMask, const DeviceList* list) {
    if (!list || !list->items || index < 0 || index >= list->count) return nullptr;
    DeviceContext* dev = list->items[index];
    // One shared bit is enough: a device of several types matches a mask that names any of them.
    return dev && (dev->typeMask & typeMask) ? dev : nullptr;
}

int DEV_CountOfType(const DeviceList* list, uint32_t typeMask) {
    if (!list || !list->items) return 0;
    int n = 0;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i] && (list->items[i]->typeMask & typeMask)) ++n;
    return n;
}

int DEV_FindFailingDevice(const DeviceList* list, uint32_t limit, int* index) {
    if (!list || !list->items) return 0;
    for (int32_t i = 0; i < list->count; ++i) {
        const DeviceContext* dev = list->items[i];
        // The limit itself is still accepted: with limit 3 a device fails at its fourth error.
        // Only the first such device is reported, and *index stays untouched when there is none.
        if (dev && dev->link.errors > limit) {
            if (index) *index = i;
            return 1;
        }
    }
    return 0;
}

int DEV_ClearErrorCounters(DeviceList* list) {
    if (!list || !list->items || list->count <= 0) return 0;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i]) list->items[i]->link.errors = 0;
    return 1;
}

// ---- Copies and comparisons ------------------------------------------------------------------

int DEV_CopyList(const DeviceList* source, DeviceList* target) {
    if (!source || !target) return ERROR_INVALID_HANDLE;
    // Clearing the target first would free the very devices to be copied.
    if (source == target) return ERROR_SUCCESS;
    DEV_ClearList(target);
    int result = ERROR_SUCCESS;
    for (int32_t i = 0; i < source->count && source->items; ++i) {
        const DeviceContext* from = source->items[i];
        DeviceInfo info;
        // A device that cannot be described or created is left out without an error, so the target
        // may be shorter than the source even when the result is 0.
        if (!DEV_GetInfo(from, &info)) continue;
        // The copy starts as a fresh device of the same driver and then takes over the settings,
        // so the two devices remain separate objects.
        DeviceContext* dev = DEV_CreateByName(info.id);
        if (!dev) continue;
        if (const int err = DEV_AddToList(dev, target)) {
            DEV_Free(dev);
            // The first error is the one returned. A device that cannot join the list ends the
            // copying, while a failed copy of settings below lets the remaining devices follow.
            if (!result) result = err;
            break;
        }
        const int err = DEV_CopySettings(from, dev);
        if (err && !result) result = err;
    }
    // The copied signal names carry the source's device numbers, which a
    // skipped device would shift.
    DEV_NameSignals(target);
    return result;
}

int DEV_ListsDiffer(const DeviceList* a, const DeviceList* b) {
    // A missing list counts as "no difference", not as an error.
    if (!a || !b) return 0;
    if (a->count != b->count) return 1;
    for (int32_t i = 0; i < a->count; ++i) {
        const DeviceContext* x = a->items ? a->items[i] : nullptr;
        const DeviceContext* y = b->items ? b->items[i] : nullptr;
        if (DevicesDiffer(x, y)) return 1;
    }
    return 0;
}

int DEV_CopyValuesToPresets(const DeviceList* a, DeviceList* b) {
    if (!a || !b || a->count != b->count) return ERROR_INVALID_HANDLE;
    for (int32_t d = 0; d < b->count && a->items && b->items; ++d) {
        const DeviceContext* from = a->items[d];
        DeviceContext* to = b->items[d];
        for (int i = 0; to && i < to->paramCount; ++i) {
            const ParamRecord* src = Twin(from, to, i);
            // The value of a device in the first list becomes the preset of its counterpart in the
            // second. Twin returns null where the number or type of the parameters does not fit,
            // and those stay as they are.
            if (src && Adjustable(to->params[i])) DEV_CopyValueToPreset(&to->params[i], &src->val);
        }
    }
    return ERROR_SUCCESS;
}

int DEV_CopyPresetsToValues(const DeviceList* a, DeviceList* b) {
    if (!a || !b || a->count != b->count) return ERROR_INVALID_HANDLE;
    for (int32_t d = 0; d < b->count && a->items && b->items; ++d) {
        const DeviceContext* from = a->items[d];
        DeviceContext* to = b->items[d];
        for (int i = 0; to && i < to->paramCount; ++i) {
            const ParamRecord* src = Twin(from, to, i);
            // The reverse direction: the preset in the first list becomes the value in the second,
            // and the second list's own presets are not touched.
            if (src && Adjustable(to->params[i])) DEV_CopyPresetToValue(src, &to->params[i].val);
        }
    }
    return ERROR_SUCCESS;
}

int DEV_PresetsDiffer(const DeviceList* a, const DeviceList* b) {
    // Lists of different length cannot be paired and give 0, so this answer does not prove that
    // the lists are alike.
    if (!a || !b || a->count != b->count) return 0;
    for (int32_t d = 0; d < b->count && a->items && b->items; ++d) {
        const DeviceContext* from = a->items[d];
        const DeviceContext* to = b->items[d];
        for (int i = 0; to && i < to->paramCount; ++i) {
            const ParamRecord* src = Twin(from, to, i);
            // Compares the first list's current value with the second list's preset, the pair that
            // DEV_CopyValuesToPresets would make equal.
            if (src && Adjustable(to->params[i]) && DEV_PresetDiffers(&to->params[i], &src->val)) return 1;
        }
    }
    return 0;
}

int DEV_ValidateList(DeviceList* list) {
    if (!list) return 0;
    if (list->count > DEV_LIST_MAX || list->count < 0) return 0;
    if (list->count > 0 && !list->items) return 0;
    // All slots are checked before anything is changed, so the loops below can use each pointer
    // without a test.
    for (int32_t i = 0; i < list->count; ++i)
        if (!list->items[i]) return 0;
    for (int32_t i = 0; i < list->count; ++i) {
        DeviceContext* dev = list->items[i];
        // Intervals that are too short are raised, not rejected; with a minimum of 500, a value of
        // 200 becomes 500.
        if (dev->interval < dev->minInterval) dev->interval = dev->minInterval;
        if (dev->interval2 < dev->minInterval) dev->interval2 = dev->minInterval;
        DEV_Validate(dev, -1);
        DEV_ReflagSignals(dev);
    }
    // Compares each pair once, for three devices 0-1, 0-2 and 1-2. Two devices on one address make
    // the whole list invalid, though the corrections above remain.
    for (int32_t i = 0; i < list->count; ++i)
        for (int32_t j = i + 1; j < list->count; ++j)
            if (SameAddress(list->items[i], list->items[j])) return 0;
    return 1;
}

// ---- Serial port numbers ---------------------------------------------------------------------

ItemList* DEV_ListPresentPorts(int highest) { return CENUM_ListPortNumbers(highest, 0); }

int DEV_PortInList(ItemList* ports, int port) {
    if (!ports) return 0;
    ItemListHold hold(ports);
    int found = 0;
    // The port number is stored in the node's data pointer itself and is not something it points
    // to; the double cast turns it back into a number.
    for (ItemNode* n = ports->first; n && !found; n = n->next)
        found = static_cast<int32_t>(reinterpret_cast<intptr_t>(n->data)) == port;
    return found;
}

int DEV_FirstFreePort(const DeviceList* list, DeviceContext* dev) {
    // One entry more than there are ports, so that a port number is its own index; entry 0 is
    // never used.
    bool used[DEV_MAX_COMPORT + 1] = {};
    for (int32_t i = 0; list && list->items && i < list->count; ++i) {
        const DeviceContext* d = list->items[i];
        // A device in the list counts with its own port too, so calling this for a member moves it
        // to another port. The range test keeps a stray number from writing outside the array.
        if (d && d->link.type == COML_SERIAL && d->link.comPort >= 1 && d->link.comPort <= DEV_MAX_COMPORT)
            used[d->link.comPort] = true;
    }
    for (int port = 1; port <= DEV_MAX_COMPORT; ++port) {
        if (used[port]) continue;
        if (dev) dev->link.comPort = port;
        return port;
    }
    return 0;
}

int DEV_MakePortUnique(const DeviceList* list, DeviceContext* dev) {
    if (!dev) return 0;
    if (!list || !list->items) return 1;
    CommLink& l = dev->link;
    // Each round moves the address one step up and checks the entire list again, since the new
    // address may belong to yet another device. With ports 3 and 4 taken, a device on 3 ends on 5.
    // The upper limits in the cases make sure that the loop ends.
    while (ConflictsWithList(list, dev)) {
        switch (l.type) {
        case COML_SERIAL:
            if (l.comPort > DEV_MAX_COMPORT - 1) return 0;
            ++l.comPort;
            break;
        case COML_TCP: {
            uint32_t address = 0;
            // Only a numeric address can be counted up; a host name ends the search with 0, as
            // does the highest address, which would wrap to 0.
            if (!COM_ParseIp(l.host, &address) || address == UINT32_MAX) return 0;
            wchar_t text[16];
            COM_FormatIp(address + 1, text);
            UTL_CopyTextW(l.host, std::size(l.host), text);
            break;
        }
        case COML_USERID: {
            const size_t n = wcsnlen(l.userId, std::size(l.userId));
            if (n == 0 || l.userId[n - 1] < L'0' || l.userId[n - 1] > L'8') return 0;
            ++l.userId[n - 1];
            break;
        }
        default:
            return 0;
        }
    }
    // The link text is renewed once, for the address that was finally chosen.
    DEV_UpdateLinkText(dev);
    return 1;
}

// ---- The "Devices" element -------------------------------------------------------------------

int DEV_WriteDevicesXml(const char* encoding, XmlElement* parent, const DeviceList* list) {
    if (!parent || !list) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    XmlElement* devices = nullptr;
    if (const int err = XML_AddElement(enc, &parent->children, &devices, "Devices", nullptr)) return err;
    // Numbers go out with '.', whatever the user's locale says.
    CNumericLocaleScope numbers;
    Builder b(enc, devices);
    // Empty slots are passed over. The first error stops the loop, and what was written before it
    // stays in the parent element.
    for (int32_t i = 0; i < list->count && list->items && !b.error(); ++i)
        if (list->items[i]) WriteDevice(b, list->items[i]);
    return b.error();
}

int DEV_ReadDevicesXml(const char* encoding, XmlElement* parent, DeviceList* list) {
    if (!parent || !list) return ERROR_INVALID_HANDLE;
    XmlElement* devices = XML_FindChild(parent, "Devices");
    // A file without the element leaves the list as it is; the list is cleared only when there is
    // something to replace it.
    if (!devices) return ERROR_SUCCESS;
    const char* enc = Enc(encoding);
    DEV_ClearList(list);
    const int total = XML_CountChildren(devices, "Device");
    int result = ERROR_SUCCESS;
    int visited = 0;
    // The count taken beforehand bounds the loop in addition to the search for the next sibling,
    // so no more elements are visited than were counted.
    for (XmlElement* el = XML_FindChild(devices, "Device"); el && visited < total && !result;
         el = XML_FindNextSibling(el, "Device"), ++visited) {
        // A list this long fails validation whatever follows; building
        // thousands of devices from a damaged file would only cost time.
        if (list->count > DEV_LIST_MAX) break;
        result = ReadDevice(enc, el, list);
    }
    // Runs when all devices are in the list and before the validation, which flags their signals
    // again.
    if (list->count > 0) DEV_OfferSignals(list);
    // Runs after a reading error too. If the list is valid, the devices read so far remain and the
    // error is returned; if not, the list is emptied and ERROR_BAD_FORMAT takes the place of the
    // earlier error.
    if (!DEV_ValidateList(list)) {
        DEV_ClearList(list);
        return ERROR_BAD_FORMAT;
    }
    return result;
}
