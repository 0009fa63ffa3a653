/*
 * Reads an XML file into a tree of linked elements and attributes, lets callers search, build and
 * free that tree, writes it back, and converts byte blocks to and from hex text. Loading keeps
 * names and texts in the bytes of the file and reports the declared encoding, which callers then
 * pass to the getters and builders that convert at the edge. Every list carries a 16-bit count and
 * a tail pointer that the append functions keep in step, and the tree owns its strings through
 * malloc. One entity table serves both parsing and writing, so what the writer escapes the parser
 * can restore.
 */
#include "foundation/xml.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "foundation/text_conv.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"

namespace {

// The largest value the 16-bit list counts can hold; the append functions refuse to go beyond it.
constexpr uint16_t kMaxListCount = 0xFFFF;
// Deeper nesting than any file of ours would ever hold; it only guards the
// stack against hostile input.
constexpr int kMaxDepth = 1000;
// The encoding of the char-based getters and builders on the caller's side, whatever the tree
// itself holds.
constexpr const char* kNarrowEnc = "CP1250";
// The iconv name for the platform's own wchar_t. Sizes passed along with it are in bytes, not
// characters.
constexpr const char* kWideEnc = "WCHAR_T";

// ---- Entity table -----------------------------------------------------------

struct Entity {
    char ch;
    char text[8];
    size_t len;
};

// Must equal the number of put calls in MakeEntities: 4 named ones, 8 for codes 1 to 8 and 22 for
// codes 10 to 31. Too small a number stops the compilation; too large a one leaves entries of
// length 0, which would match at any '&' in DecodeEntities without moving the read position, an
// endless loop.
constexpr size_t kEntityCount = 4 + 8 + 22;

constexpr std::array<Entity, kEntityCount> MakeEntities() {
    std::array<Entity, kEntityCount> t{};
    size_t i = 0;
    auto put = [&](char c, const char* s) {
        t[i].ch = c;
        size_t k = 0;
        for (; s[k]; ++k) t[i].text[k] = s[k];
        t[i].len = k;
        ++i;
    };
    put('&', "&amp;");
    put('"', "&quot;");
    put('<', "&lt;");
    put('>', "&gt;");
    // Control codes as two-digit decimal references; 9 (tab) has none.
    for (int c = 1; c <= ERROR_GEN_FAILURE; ++c) {
        if (c == 9) continue;
        const char s[] = {'&', '#', static_cast<char>('0' + c / 10), static_cast<char>('0' + c % 10), ';', 0};
        put(static_cast<char>(c), s);
    }
    return t;
}

constexpr std::array<Entity, kEntityCount> kEntities = MakeEntities();

// The index is built on the first call, so escaping costs one lookup per byte instead of a pass
// over the table. NULL means the byte is written as it is. The parameter is unsigned because bytes
// from 128 up would otherwise index below the array.
const Entity* EntityFor(unsigned char c) {
    static const std::array<const Entity*, 256> byChar = [] {
        std::array<const Entity*, 256> m{};
        for (const Entity& e : kEntities) m[static_cast<unsigned char>(e.ch)] = &e;
        return m;
    }();
    return byChar[c];
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One left-to-right pass over a NUL-terminated text; each reference is
// replaced once, so "&amp;lt;" becomes "&lt;".
void DecodeEntities(char* s) {
    // Decoding works in place: each reference is longer than what replaces it, so the write
    // position never overtakes the read position.
    char* w = s;
    const char* r = s;
    while (*r) {
        if (*r == '&') {
            const Entity* hit = nullptr;
            for (const Entity& e : kEntities) {
                if (strncmp(r, e.text, e.len) == 0) {
                    hit = &e;
                    break;
                }
            }
            if (hit) {
                *w++ = hit->ch;
                r += hit->len;
                continue;
            }
            // Hexadecimal references count only with exactly four digits: "&#x0041;" becomes the
            // single byte 'A', while "&#x41;" stays as written. A text ending early is no danger,
            // as the NUL is not a digit and stops the loop. Unknown references such as "&apos;"
            // also fall through and are copied unchanged.
            if (r[1] == '#' && r[2] == 'x') {
                int code = 0;
                int k = 0;
                for (; k < 4; ++k) {
                    const int v = HexValue(r[3 + k]);
                    if (v < 0) break;
                    code = code * 16 + v;
                }
                if (k == 4 && r[7] == ';') {
                    // A code of 256 or more gives two bytes, the high one first.
                    if (code >= 256) *w++ = static_cast<char>(code >> 8);
                    *w++ = static_cast<char>(code & 0xFF);
                    // The constant is used for its value 8, the length of "&#xHHHH;".
                    r += ERROR_NOT_ENOUGH_MEMORY;
                    continue;
                }
            }
        }
        *w++ = *r++;
    }
    *w = '\0';
}

// The caller owns the copy and frees it with free. An empty range gives an empty string, so NULL
// means only that memory ran out.
char* CopyRange(const char* begin, const char* end) {
    const size_t n = static_cast<size_t>(end - begin);
    char* s = static_cast<char*>(malloc(n + 1));
    if (!s) return nullptr;
    memcpy(s, begin, n);
    s[n] = '\0';
    return s;
}

char* CopyDecoded(const char* begin, const char* end) {
    char* s = CopyRange(begin, end);
    if (s) DecodeEntities(s);
    return s;
}

// ---- Parser ------------------------------------------------------------------

struct Parser {
    // Searches are bounded by this pointer, but the NUL it points to may be read, which lets the
    // parser look one character past the last byte.
    char* end;  // the NUL after the file's bytes
    const char* encoding = nullptr;
    // Tells a failed allocation from malformed input, since the parse functions return false for
    // both.
    bool outOfMemory = false;
};

char* FindBytes(char* from, char* end, const char* what, size_t n) {
    // Without this test a start beyond the end would turn into a huge unsigned length.
    if (from >= end) return nullptr;
    return static_cast<char*>(memmem(from, static_cast<size_t>(end - from), what, n));
}

char* FindChar(char* from, char* end, char c) {
    if (from >= end) return nullptr;
    return static_cast<char*>(memchr(from, c, static_cast<size_t>(end - from)));
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The declaration's encoding. Only an instruction that names an encoding
// replaces what an earlier one declared: a stylesheet reference after the
// declaration must not turn a CP1250 file into an undeclared one.
void DetectEncoding(char* begin, char* end, const char*& result) {
    char* p = FindBytes(begin, end, "encoding", 8);
    if (!p) return;
    result = nullptr;
    // Skips the word just found; the constant is used for its value 8, the length of "encoding".
    p += ERROR_NOT_ENOUGH_MEMORY;
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p == end || *p != '=') return;
    ++p;
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p == end || *p != '"') return;
    ++p;
    char* close = FindChar(p, end, '"');
    if (!close) return;
    // The comparison minds the case, and a name other than these three leaves the result NULL, as
    // if nothing were declared. The results are string literals, so nobody frees them.
    if (FindBytes(p, close, "UTF-8", 5))
        result = "UTF-8";
    else if (FindBytes(p, close, "windows-1250", 12))
        result = "CP1250";
    else if (FindBytes(p, close, "windows-1252", 12))
        result = "CP1252";
}

// Takes over name and value in every case: they end up in the list or are freed here. Either may
// come in as NULL from a failed copy, which is reported as lack of memory. A full list fails
// without setting that flag, so the file then counts as malformed.
bool AppendAttr(Parser& ps, XmlAttributeList& list, char* name, char* value) {
    XmlAttribute* a = static_cast<XmlAttribute*>(calloc(1, sizeof(XmlAttribute)));
    if (!a || !name || !value) {
        free(a);
        free(name);
        free(value);
        ps.outOfMemory = true;
        return false;
    }
    a->name = name;
    a->value = value;
    if (XML_AppendAttribute(&list, a) != 0) {
        free(a->name);
        free(a->value);
        free(a);
        return false;
    }
    return true;
}

// Attributes of a start tag from r on; leaves r at the '/' or '>' that ends
// the list.
bool ParseAttributes(Parser& ps, char*& r, XmlAttributeList& attrs) {
    // For id = "7" x='a'/> the first round stores id with 7 and stops at x, the second stores x
    // with a and returns with r at the '/'. Only blanks are skipped between the parts. Attributes
    // read before a failure stay in attrs, and the caller frees them.
    char* const end = ps.end;
    for (;;) {
        char* eq = FindChar(r, end, '=');
        if (!eq) return false;
        char* nameEnd = r;
        while (nameEnd < eq && *nameEnd != ' ') ++nameEnd;
        char* v = eq + 1;
        while (v < end && *v == ' ') ++v;
        if (v == end || (*v != '"' && *v != '\'')) return false;
        // The value ends at the same kind of quote that opened it, so the other kind may stand
        // inside.
        char* close = FindChar(v + 1, end, *v);
        if (!close) return false;
        if (!AppendAttr(ps, attrs, CopyRange(r, nameEnd), CopyDecoded(v + 1, close))) return false;
        r = close + 1;
        while (r < end && *r == ' ') ++r;
        if (r == end) return false;
        if (*r == '/' || *r == '>') return true;
    }
}

// One level: the top level (owner NULL) or the content of owner. On success
// p stands after the owner's end tag (or at the end of the buffer).
bool ParseLevel(Parser& ps, XmlElementList* list, XmlElement* owner, char*& p, int depth) {
    char* const end = ps.end;
    // Kept so that the whole stretch up to the end tag can become the owner's text if no child
    // turns up.
    char* const contentStart = p;
    bool hasContent = false;
    for (;;) {
        char* lt = FindChar(p, end, '<');
        // Running out of tags is the normal end at the top level, but inside an element it means
        // the end tag is missing. Anything before the first '<' of the file is skipped, a byte
        // order mark included.
        if (!lt) return owner == nullptr;
        // The shortest tag, such as <a>, has three characters, so lt[1] and lt[2] can be read from
        // here on.
        if (end - lt < 3) return false;

        if (lt[1] == '?') {
            char* close = FindBytes(lt + 2, end, "?>", 2);
            if (!close) return false;
            // Only top-level instructions are examined, as a declaration inside an element has no
            // meaning.
            if (!owner) DetectEncoding(lt + 2, close, ps.encoding);
            p = close + 2;
            continue;
        }
        if (end - lt >= 4 && memcmp(lt, "<!--", 4) == 0) {
            char* close = FindBytes(lt + 4, end, "-->", 3);
            if (!close) return false;
            p = close + 3;
            continue;
        }
        if (lt[1] == '/') {
            if (!owner) return false;
            const size_t n = strlen(owner->name);
            char* name = lt + 2;
            // The end tag must match the open element exactly: for "item" the five bytes "item>"
            // have to follow "</", and a blank before the '>' is refused. The length is tested
            // first so that memcmp stays inside the buffer.
            if (static_cast<size_t>(end - name) < n + 1 || memcmp(name, owner->name, n) != 0 ||
                name[n] != '>')
                return false;
            // Text is kept only for elements without children; text beside child elements is
            // dropped. <a></a> gets an empty string, whereas <a/> never comes here and keeps a
            // NULL text, which the getters report as -1.
            if (!hasContent) {
                owner->text = CopyDecoded(contentStart, lt);
                if (!owner->text) {
                    ps.outOfMemory = true;
                    return false;
                }
            }
            p = name + n + 1;
            return true;
        }

        // Start tag.
        char* nameBegin = lt + 1;
        char* nameEnd = nameBegin;
        while (nameEnd < end && *nameEnd != ' ' && *nameEnd != '/' && *nameEnd != '>') ++nameEnd;
        if (nameEnd == end) return false;
        char* r = nameEnd;
        while (r < end && *r == ' ') ++r;
        if (r == end) return false;
        XmlAttributeList attrs{};
        if (*r != '/' && *r != '>' && !ParseAttributes(ps, r, attrs)) {
            XML_FreeAttributes(&attrs);
            return false;
        }
        // Reading r[1] is fine even at the last byte, because the NUL follows it.
        const bool empty = r[0] == '/' && r[1] == '>';
        if (!empty && r[0] != '>') {
            // Not a tag after all: what was read is dropped and scanning goes on.
            XML_FreeAttributes(&attrs);
            hasContent = true;
            p = r + 1;
            continue;
        }

        XmlElement* el = static_cast<XmlElement*>(calloc(1, sizeof(XmlElement)));
        char* name = CopyRange(nameBegin, nameEnd);
        if (!el || !name) {
            free(el);
            free(name);
            XML_FreeAttributes(&attrs);
            ps.outOfMemory = true;
            return false;
        }
        el->name = name;
        // The element now owns the attribute list, so from here XML_FreeElement releases it and
        // attrs must not be freed separately.
        el->attrs = attrs;
        // The element is linked before its content is parsed, so a failure deeper down can be
        // cleaned up through the list.
        if (XML_AppendElement(list, el) != 0) {
            XML_FreeElement(el);
            return false;
        }
        hasContent = true;
        if (empty) {
            p = r + 2;
            continue;
        }
        char* inner = r + 1;
        // The top level has depth 0 and the content of a root depth 1, so recursion reaches depth
        // 999 at most. An empty element does not recurse and is allowed even there.
        if (depth + 1 >= kMaxDepth || !ParseLevel(ps, &el->children, el, inner, depth + 1)) {
            // Frees this level including el. Each level that fails on the way out empties its own
            // list, and since XML_FreeElements resets what it frees, nothing is freed twice.
            XML_FreeElements(list);
            return false;
        }
        p = inner;
    }
}

// ---- Writer ------------------------------------------------------------------

// Indentation of the element being written; documents are written one at a
// time, from the user-interface thread.
int g_writeDepth = 0;

void PutTabs(FILE* f, int n) {
    for (int i = 0; i < n; ++i) fputc('\t', f);
}

void PutEscaped(FILE* f, const char* s) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        // Line breaks leave as "&#10;" or "&#13;", so the text mode of the file cannot alter them;
        // a tab has no entry and is written raw. Bytes from 128 up pass through unconverted.
        if (const Entity* e = EntityFor(*p))
            fwrite(e->text, 1, e->len, f);
        else
            fputc(*p, f);
    }
}

struct Writer {
    FILE* f;
    XmlCommentProc comment;
    void* arg;
};

void WriteList(Writer& w, XmlElementList* list);

void WriteElement(Writer& w, XmlElement* el) {
    FILE* f = w.f;
    const int d = g_writeDepth;
    // The callback is asked for each element just before it is written; a NULL or empty answer
    // writes no comment.
    if (w.comment) {
        const char* c = w.comment(el, w.arg);
        if (c && *c) {
            PutTabs(f, d);
            fputs("<!-- ", f);
            PutEscaped(f, c);
            fputs(" -->\n", f);
        }
    }
    PutTabs(f, d);
    fputc('<', f);
    fputs(el->name, f);
    for (XmlAttribute* a = el->attrs.first; a; a = a->next) {
        // An attribute added with a NULL value exists in the tree but is left out of the file.
        if (!a->name || !a->value) continue;
        fputc(' ', f);
        fputs(a->name, f);
        fputs("=\"", f);
        PutEscaped(f, a->value);
        fputc('"', f);
    }
    fputc('>', f);
    const bool parent = el->children.first != nullptr;
    if (parent) fputc('\n', f);
    // No line break or indentation is added around the text of an element without children,
    // because the parser would read it back as part of that text.
    if (el->text) PutEscaped(f, el->text);
    if (parent) {
        // Raised only around the children and lowered again afterwards, so the closing tag and the
        // next sibling line up with the start tag.
        ++g_writeDepth;
        WriteList(w, &el->children);
        --g_writeDepth;
        PutTabs(f, d);
    }
    fputs("</", f);
    fputs(el->name, f);
    fputs(">\n", f);
}

void WriteList(Writer& w, XmlElementList* list) {
    for (XmlElement* el = list->first; el; el = el->next) {
        // An element without a name ends the list here: its later siblings are not written either.
        if (!el->name) break;
        WriteElement(w, el);
    }
}

// ---- Conversions for getters and builders ------------------------------------

int GetNarrow(const char* enc, const char* bytes, char* buffer, size_t size) {
    // The getters share these results: 0 for a missing argument, -1 when the tree has no text
    // there, -2 when the conversion fails and 1 on success. The length handed to the converter
    // includes the NUL, so the result is terminated as well.
    if (!buffer || size == 0) return 0;
    if (!bytes) return -1;
    return ICV_ConvertToBuffer(enc, kNarrowEnc, bytes, strlen(bytes) + 1, buffer, size) == 0 ? -2 : 1;
}

int GetWide(const char* enc, const char* bytes, wchar_t* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    if (!bytes) return -1;
    // Keeps the multiplication to bytes below from overflowing when a caller passes an enormous
    // size.
    if (size > SIZE_MAX / sizeof(wchar_t)) size = SIZE_MAX / sizeof(wchar_t);
    const int r = ICV_ConvertToBuffer(enc, kWideEnc, bytes, strlen(bytes) + 1, buffer, size * sizeof(wchar_t));
    if (r == 0) return -2;
    // A negative result still counts as success, but the last character is overwritten so that the
    // buffer always ends in a NUL.
    if (r < 0) buffer[size - 1] = L'\0';
    return 1;
}

// Same results as GetNarrow, but the text goes into a new block that the caller releases with
// free. T must fit the target encoding: char for the narrow one, wchar_t for the wide one. *out is
// written only on success.
template <typename T>
int Dup(const char* enc, const char* to, const char* bytes, T** out) {
    if (!out) return 0;
    if (!bytes) return -1;
    void* p = nullptr;
    if (ICV_ConvertAlloc(enc, to, bytes, strlen(bytes) + 1, &p) == 0) return -2;
    *out = static_cast<T*>(p);
    return 1;
}

// Text in the caller's form -> bytes in the tree's encoding. NULL text gives
// an absent text (true, *result NULL).
bool BuildText(const char* enc, const char* fromEnc, const void* text, size_t size, char** result) {
    *result = nullptr;
    if (!text) return true;
    void* p = nullptr;
    if (ICV_ConvertAlloc(fromEnc, enc, text, size, &p) == 0) return false;
    *result = static_cast<char*>(p);
    return true;
}

// Builds the element completely before linking it, so a failure leaves the list as it was. The
// tree keeps its own copies of name and text, and *out only points into the tree: the list remains
// the owner. A text that cannot be converted is reported as lack of memory too.
int AddElement(const char* enc, XmlElementList* list, XmlElement** out, const char* name,
               const char* fromEnc, const void* text, size_t size) {
    if (!list || !name) return ERROR_INVALID_HANDLE;
    XmlElement* el = nullptr;
    if (int rc = XML_NewElement(&el)) return rc;
    el->name = strdup(name);
    if (!el->name || !BuildText(enc, fromEnc, text, size, &el->text)) {
        XML_FreeElement(el);
        return ERROR_OUTOFMEMORY;
    }
    if (int rc = XML_AppendElement(list, el)) {
        XML_FreeElement(el);
        return rc;
    }
    if (out) *out = el;
    return 0;
}

int AddAttr(const char* enc, XmlAttributeList* list, const char* name, const char* fromEnc,
            const void* value, size_t size) {
    if (!list || !name) return ERROR_INVALID_HANDLE;
    XmlAttribute* a = nullptr;
    if (int rc = XML_NewAttribute(&a)) return rc;
    a->name = strdup(name);
    // Preset for a failed name copy or conversion; an append that is refused replaces it with its
    // own code. All failures then share the release below.
    int rc = ERROR_OUTOFMEMORY;
    if (a->name && BuildText(enc, fromEnc, value, size, &a->value)) {
        rc = XML_AppendAttribute(list, a);
        if (rc == 0) return 0;
    }
    free(a->name);
    free(a->value);
    free(a);
    return rc;
}

}  // namespace

// ---- Loading, saving, freeing -----------------------------------------------

int XML_LoadFile(const wchar_t* path, XmlDocument* doc, const char** encoding) {
    // The document must come in zeroed or empty, because the parser appends to its list. The
    // encoding is reported even when parsing fails, and NULL means that none was recognised.
    if (encoding) *encoding = nullptr;
    if (!path || !doc) return ERROR_INVALID_HANDLE;
    std::unique_ptr<FILE, int (*)(FILE*)> f(PLT_wfopen(path, L"rb"), fclose);
    if (!f) return ERROR_FILE_NOT_FOUND;
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return ERROR_FILE_NOT_FOUND;
    const off_t size = ftello(f.get());
    if (size < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) return ERROR_FILE_NOT_FOUND;
    // Leaves room for the extra byte of the terminating NUL.
    if (static_cast<unsigned long long>(size) >= SIZE_MAX) return ERROR_OUTOFMEMORY;
    std::unique_ptr<char, void (*)(void*)> buf(static_cast<char*>(malloc(static_cast<size_t>(size) + 1)), free);
    if (!buf) return ERROR_OUTOFMEMORY;
    // The length really read counts from here on, not the size measured before, in case the two
    // differ.
    const size_t got = fread(buf.get(), 1, static_cast<size_t>(size), f.get());
    f.reset();
    // Stray NULs would cut the string searches short; the text keeps its length.
    char* data = buf.get();
    for (size_t i = 0; i < got; ++i)
        if (data[i] == '\0') data[i] = ' ';
    data[got] = '\0';

    Parser ps{data + got};
    char* p = data;
    const bool ok = ParseLevel(ps, doc, nullptr, p, 0);
    if (encoding) *encoding = ps.encoding;
    if (!ok) return ps.outOfMemory ? ERROR_OUTOFMEMORY : ERROR_BAD_FORMAT;
    // The constant is used for its value 2: a document with two or more top-level elements is
    // refused. None at all passes, so an empty file loads successfully and XML_GetRoot then
    // returns NULL.
    if (doc->count >= ERROR_FILE_NOT_FOUND) {
        XML_FreeElements(doc);
        return ERROR_BAD_FORMAT;
    }
    return 0;
}

// whole-file test: foundation/whole_file_test.cpp WholeFile.TheRoutineAndTheFoundationsSavesAreWrittenWhole
int XML_SaveFile(const wchar_t* path, XmlDocument* doc, const char* stylesheet,
                 XmlCommentProc comment, void* commentArg) {
    // The stored bytes are written without conversion under a UTF-8 declaration, so the tree must
    // hold UTF-8. The lambda runs inside UTL_SaveWholeFile, which replaces the target only after
    // it returned true and the commit succeeded.
    if (!doc || !doc->first) return ERROR_BAD_FORMAT;
    if (!path) return ERROR_FILE_NOT_FOUND;
    const int rc = UTL_SaveWholeFile(path, true, [&](FILE* f) {
        fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n", f);
        if (stylesheet) {
            fputs("<?xml-stylesheet type=\"text/css\" href=\"", f);
            fputs(stylesheet, f);
            fputs("\"?>\n", f);
        }
        Writer w{f, comment, commentArg};
        // Starts each document at the left margin.
        g_writeDepth = 0;
        WriteList(w, doc);
        return ferror(f) == 0;
    });
    // Both ways of not getting the file open become one code; whatever fails later, a full disk
    // included, is reported as a write fault.
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_NAME) return ERROR_FILE_NOT_FOUND;
    // A file cut short by a full disk must not pass as saved.
    return rc == 0 ? 0 : ERROR_WRITE_FAULT;
}

int XML_FreeElements(XmlElementList* list) {
    if (!list) return ERROR_INVALID_HANDLE;
    XmlElement* el = list->first;
    while (el) {
        // The link must be read before XML_FreeElement releases the element that holds it.
        XmlElement* next = el->next;
        XML_FreeElement(el);
        el = next;
    }
    list->count = 0;
    list->first = nullptr;
    list->last = nullptr;
    return 0;
}

// Frees the element with everything below it, but does not follow its next link nor take it out of
// a list; the caller must have done that or be dropping the whole list. For a with children b and
// c, where b holds d, the order is a, b, d, c.
void XML_FreeElement(XmlElement* element) {
    // Without recursion: the children of each freed element are chained onto
    // a work list through their own sibling links.
    XmlElement* work = nullptr;
    XmlElement* el = element;
    while (el) {
        if (XmlElement* c = el->children.first) {
            XmlElement* tail = c;
            while (tail->next) tail = tail->next;
            // Puts the children in front of the elements still waiting; no extra memory is needed,
            // so freeing cannot fail.
            tail->next = work;
            work = c;
        }
        free(el->name);
        free(el->text);
        XML_FreeAttributes(&el->attrs);
        free(el);
        el = work;
        // Steps past the element taken above while it is still allocated, as the next round frees
        // it.
        if (work) work = work->next;
    }
}

void XML_FreeAttributes(XmlAttributeList* list) {
    if (!list) return;
    XmlAttribute* a = list->first;
    while (a) {
        XmlAttribute* next = a->next;
        free(a->name);
        free(a->value);
        free(a);
        a = next;
    }
    // Resetting the header leaves a valid empty list, so freeing it again or appending to it
    // works.
    list->count = 0;
    list->first = nullptr;
    list->last = nullptr;
}

// ---- Walking ------------------------------------------------------------------

XmlElement* XML_GetRoot(XmlDocument* doc) { return doc ? doc->first : nullptr; }

// Looks at this one level only and compares names byte by byte, including case. The first match
// wins; XML_FindNextSibling continues from there to the next one.
XmlElement* XML_FindElement(XmlElementList* list, const char* name) {
    if (!list || !name) return nullptr;
    for (XmlElement* el = list->first; el; el = el->next)
        if (el->name && strcmp(el->name, name) == 0) return el;
    return nullptr;
}

XmlElement* XML_FindChild(XmlElement* element, const char* name) {
    return element ? XML_FindElement(&element->children, name) : nullptr;
}

XmlElement* XML_FindNextSibling(XmlElement* element, const char* name) {
    if (!element || !name) return nullptr;
    for (XmlElement* el = element->next; el; el = el->next)
        if (el->name && strcmp(el->name, name) == 0) return el;
    return nullptr;
}

int XML_CountChildren(XmlElement* element, const char* name) {
    if (!element || !name) return 0;
    int n = 0;
    for (XmlElement* el = element->children.first; el; el = el->next)
        if (el->name && strcmp(el->name, name) == 0) ++n;
    return n;
}

int XML_GetChildCount(XmlElement* element) { return element ? element->children.count : 0; }

int XML_GetAttrCount(XmlElement* element) { return element ? element->attrs.count : 0; }

XmlAttribute* XML_GetFirstAttr(XmlElement* element) { return element ? element->attrs.first : nullptr; }

XmlAttribute* XML_GetNextAttr(XmlAttribute* attr) { return attr ? attr->next : nullptr; }

XmlAttribute* XML_FindAttr(XmlElement* element, const char* name) {
    if (!element || !name) return nullptr;
    XmlAttribute* a = element->attrs.first;
    for (unsigned i = 0; a && i < element->attrs.count; ++i, a = a->next)
        if (a->name && strcmp(a->name, name) == 0) return a;
    return nullptr;
}

// Compares in the narrow encoding, so value must be CP1250 text whatever the tree holds. Only the
// first attribute of that name is tested in each child, and a child whose value is absent or does
// not convert is passed over.
XmlElement* XML_FindChildByAttr(const char* encoding, XmlElement* element, const char* childName,
                                const char* attrName, const char* value) {
    if (!element || !childName || !attrName || !value) return nullptr;
    for (XmlElement* el = element->children.first; el; el = el->next) {
        if (!el->name || strcmp(el->name, childName) != 0) continue;
        XmlAttribute* a = XML_FindAttr(el, attrName);
        char* v = nullptr;
        if (!a || XML_DupAttrValue(encoding, a, &v) != 1) continue;
        const bool same = strcmp(v, value) == 0;
        free(v);
        if (same) return el;
    }
    return nullptr;
}

// The wide variant can match characters that CP1250 has no code for.
XmlElement* XML_FindChildByAttrW(const char* encoding, XmlElement* element, const char* childName,
                                 const char* attrName, const wchar_t* value) {
    if (!element || !childName || !attrName || !value) return nullptr;
    for (XmlElement* el = element->children.first; el; el = el->next) {
        if (!el->name || strcmp(el->name, childName) != 0) continue;
        XmlAttribute* a = XML_FindAttr(el, attrName);
        wchar_t* v = nullptr;
        if (!a || XML_DupAttrValueW(encoding, a, &v) != 1) continue;
        const bool same = wcscmp(v, value) == 0;
        free(v);
        if (same) return el;
    }
    return nullptr;
}

// ---- Reading texts and values ---------------------------------------------------

int XML_GetText(const char* encoding, XmlElement* element, char* buffer, size_t size) {
    // A missing element gives 0 like a missing buffer, while an element without text gives -1, so
    // callers can tell the two apart.
    return element ? GetNarrow(encoding, element->text, buffer, size) : 0;
}

int XML_GetTextW(const char* encoding, XmlElement* element, wchar_t* buffer, size_t size) {
    return element ? GetWide(encoding, element->text, buffer, size) : 0;
}

int XML_DupText(const char* encoding, XmlElement* element, char** out) {
    return element ? Dup(encoding, kNarrowEnc, element->text, out) : 0;
}

int XML_DupTextW(const char* encoding, XmlElement* element, wchar_t** out) {
    return element ? Dup(encoding, kWideEnc, element->text, out) : 0;
}

int XML_GetAttrValue(const char* encoding, XmlAttribute* attr, char* buffer, size_t size) {
    return attr ? GetNarrow(encoding, attr->value, buffer, size) : 0;
}

int XML_GetAttrValueW(const char* encoding, XmlAttribute* attr, wchar_t* buffer, size_t size) {
    return attr ? GetWide(encoding, attr->value, buffer, size) : 0;
}

int XML_DupAttrValue(const char* encoding, XmlAttribute* attr, char** out) {
    return attr ? Dup(encoding, kNarrowEnc, attr->value, out) : 0;
}

int XML_DupAttrValueW(const char* encoding, XmlAttribute* attr, wchar_t** out) {
    return attr ? Dup(encoding, kWideEnc, attr->value, out) : 0;
}

// ---- Building ---------------------------------------------------------------------

int XML_AddElement(const char* encoding, XmlElementList* list, XmlElement** out, const char* name,
                   const char* text) {
    // A NULL text makes an element with an absent text; an empty string makes one with an empty
    // text. The NUL is counted in the size so that the stored copy is terminated.
    return AddElement(encoding, list, out, name, kNarrowEnc, text, text ? strlen(text) + 1 : 0);
}

int XML_AddElementW(const char* encoding, XmlElementList* list, XmlElement** out, const char* name,
                    const wchar_t* text) {
    return AddElement(encoding, list, out, name, kWideEnc, text,
                      text ? (wcslen(text) + 1) * sizeof(wchar_t) : 0);
}

int XML_AddAttr(const char* encoding, XmlAttributeList* list, const char* name, const char* value) {
    return AddAttr(encoding, list, name, kNarrowEnc, value, value ? strlen(value) + 1 : 0);
}

int XML_AddAttrW(const char* encoding, XmlAttributeList* list, const char* name, const wchar_t* value) {
    return AddAttr(encoding, list, name, kWideEnc, value,
                   value ? (wcslen(value) + 1) * sizeof(wchar_t) : 0);
}

int XML_NewElement(XmlElement** out) {
    if (!out) return ERROR_INVALID_HANDLE;
    *out = static_cast<XmlElement*>(calloc(1, sizeof(XmlElement)));
    return *out ? 0 : ERROR_OUTOFMEMORY;
}

// Ownership passes to the list only when 0 is returned; after an error the caller still has to
// free the element. It must not be in another list, as its next link is overwritten.
int XML_AppendElement(XmlElementList* list, XmlElement* element) {
    if (!list || !element) return ERROR_INVALID_HANDLE;
    // A filled list without a tail pointer is inconsistent, and appending would write through
    // NULL.
    if (list->count != 0 && !list->last) return ERROR_INVALID_HANDLE;
    // The count is 16-bit: wrapping it to 0 would make the next append
    // forget every element before it.
    if (list->count == kMaxListCount) return ERROR_OUTOFMEMORY;
    element->next = nullptr;
    if (list->count == 0)
        list->first = element;
    else
        list->last->next = element;
    list->last = element;
    ++list->count;
    return 0;
}

int XML_NewAttribute(XmlAttribute** out) {
    if (!out) return ERROR_INVALID_HANDLE;
    *out = static_cast<XmlAttribute*>(calloc(1, sizeof(XmlAttribute)));
    return *out ? 0 : ERROR_OUTOFMEMORY;
}

// Follows the same rules as XML_AppendElement. Names are not checked for duplicates, and
// XML_FindAttr finds the earlier of two.
int XML_AppendAttribute(XmlAttributeList* list, XmlAttribute* attr) {
    if (!list || !attr) return ERROR_INVALID_HANDLE;
    if (list->count != 0 && !list->last) return ERROR_INVALID_HANDLE;
    if (list->count == kMaxListCount) return ERROR_OUTOFMEMORY;
    attr->next = nullptr;
    if (list->count == 0)
        list->first = attr;
    else
        list->last->next = attr;
    list->last = attr;
    ++list->count;
    return 0;
}

// ---- Hex blobs ----------------------------------------------------------------------

namespace {

// Upper-case only: the files hold upper-case digits and lower case is refused.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int XML_HexEncode(const void* bytes, size_t count, char** out) {
    if (!out || (!bytes && count > 0)) return ERROR_INVALID_HANDLE;
    // Two digits per byte plus the NUL must fit into size_t.
    if (count > (SIZE_MAX - 1) / 2) return ERROR_OUTOFMEMORY;
    char* s = static_cast<char*>(malloc(count * 2 + 1));
    if (!s) return ERROR_OUTOFMEMORY;
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        // High half first: the byte 0x3F becomes "3F".
        s[2 * i] = digits[b[i] >> 4];
        s[2 * i + 1] = digits[b[i] & 15];
    }
    s[count * 2] = '\0';
    *out = s;
    return 0;
}

int XML_HexDecodeAlloc(const char* text, size_t* size, void** block) {
    if (!size || !block) return ERROR_INVALID_HANDLE;
    // Two digits make a byte, so "0A1F" gives 0x0A and 0x1F. A NULL or empty text succeeds with
    // size 0.
    const size_t n = text ? strlen(text) / 2 : 0;
    // At least one byte is requested, so an empty result still has a block to free and a NULL from
    // malloc means only lack of memory.
    unsigned char* b = static_cast<unsigned char*>(malloc(n ? n : 1));
    if (!b) return ERROR_OUTOFMEMORY;
    for (size_t i = 0; i < n; ++i) {
        const int hi = HexDigit(text[2 * i]);
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            free(b);
            return ERROR_BAD_FORMAT;
        }
        b[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    *size = n;
    *block = b;
    return 0;
}

int XML_HexDecode(const char* text, size_t size, void* buffer) {
    if (!text || (!buffer && size > 0)) return ERROR_INVALID_HANDLE;
    unsigned char* b = static_cast<unsigned char*>(buffer);
    // Stops at the end of the text or when the buffer is full, whichever comes first. A shorter
    // text leaves the rest of the buffer untouched, and the caller is not told how many bytes were
    // written.
    for (size_t i = 0; i < size && text[2 * i]; ++i) {
        const int hi = HexDigit(text[2 * i]);
        // With an odd number of digits this reads the NUL, which is no digit, so the text is
        // refused. Bytes decoded before an error stay in the buffer.
        const int lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return ERROR_BAD_FORMAT;
        b[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return 0;
}

// Returns the first character the writer would escape, with its replacement in *entity. When there
// is none, the result points to the terminating NUL and *entity is NULL, so a caller can copy the
// plain stretch up to the result in both cases.
const char* XML_FindEscapable(const char* text, const char** entity) {
    if (entity) *entity = nullptr;
    if (!text) return nullptr;
    const char* p = text;
    for (; *p; ++p) {
        if (const Entity* e = EntityFor(static_cast<unsigned char>(*p))) {
            if (entity) *entity = e->text;
            return p;
        }
    }
    return p;
}

// ---- Debug aids ----------------------------------------------------------------------

void XML_PrintElement(XmlElement* element, int level) {
    if (!element) return;
    for (int i = 0; i < level; ++i) fputs("  ", stdout);
    printf("%d, %s, ", level, element->name ? element->name : "NULL");
    if (element->text)
        printf("\"%s\"\n", element->text);
    else
        fputs("NULL\n", stdout);
    // Recurses once per level, unlike XML_FreeElement; loaded trees are bounded by kMaxDepth,
    // trees built in memory are not.
    for (XmlElement* c = element->children.first; c; c = c->next) XML_PrintElement(c, level + 1);
}

void XML_PrintDocument(XmlDocument* doc) {
    if (!doc) return;
    for (XmlElement* el = doc->first; el; el = el->next) XML_PrintElement(el, 0);
}
