/*
 * Drives the XML loader, saver, tree builder, getters and hex helpers against real files in
 * temporary directories. Loading tests hand raw bytes to a wrapper that writes and parses them and
 * keeps the tree, the encoding name and the result code. Building tests go the other way: they
 * append elements to a list, save it and compare the bytes. The tree holds text in the encoding of
 * the file, so the encoding name from the load has to go along into the getters, which convert to
 * CP1250 or wide characters. Load, save and build calls return 0 on success, whereas the text
 * getters return 1.
 */
#include "foundation/xml.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// A document that frees itself, whatever a test does with it.
struct Doc {
    // Zeroed at the start, so the destructor meets a valid empty list even when a test never fills
    // it.
    XmlDocument d{};
    // Runs also when a failed ASSERT leaves the test early.
    ~Doc() { XML_FreeElements(&d); }
};

// Members are destroyed in reverse order, so the tree is released before the directory that held
// its source. The constructor asserts nothing: a test must check rc before it relies on the tree.
struct Loaded {
    vtest::TempDir dir;
    Doc doc;
    const char* enc = nullptr;
    int rc = -100;
    // Takes a std::string rather than a C string so that input with NUL bytes reaches the file
    // whole.
    explicit Loaded(const std::string& bytes) {
        vtest::WriteFileBytes(dir.file("in.xml"), bytes);
        rc = XML_LoadFile(dir.wfile(L"in.xml").c_str(), &doc.d, &enc);
    }
};

std::string Text(const char* enc, XmlElement* el) {
    char buf[256];
    return XML_GetText(enc, el, buf, sizeof buf) == 1 ? std::string(buf) : std::string("<none>");
}

// Ignores the element and hands back the argument given to the save, so each element saved with it
// gets the same comment.
const char* MethodComment(XmlElement*, void* arg) { return static_cast<const char*>(arg); }

// The exact first line that a save writes, CRLF included; the expected outputs below start with
// it.
const char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// Already in the form the writer produces, or the byte comparison could not hold: a tab per level,
// CRLF after lines, a line feed as &#10;, a raw tab and apostrophe, and an empty element as a pair
// of tags.
const std::string kMethodFile = std::string(kProlog) +
    "<!-- Method configuration file created by VELTAR v3.5.15.0 -->\r\n"
    "<Method Version=\"2\" Name=\"a &amp; b &quot;q&quot;\">\r\n"
    "\t<Analysis>\r\n"
    "\t\t<Time>10.5</Time>\r\n"
    "\t\t<Note>line1&#10;line2\ttab &lt;x&gt; it's</Note>\r\n"
    "\t\t<Empty></Empty>\r\n"
    "\t</Analysis>\r\n"
    "\t<Name>P\xC5\x99\xC3\xADli\xC5\xA1</Name>\r\n"
    "</Method>\r\n";

TEST(Xml, LoadSaveRoundTripIsByteExact) {
    Loaded in(kMethodFile);
    ASSERT_EQ(in.rc, 0);
    ASSERT_STREQ(in.enc, "UTF-8");
    XmlElement* root = XML_GetRoot(&in.doc.d);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "Method");
    // The line breaks and tabs between the child tags do not count as text of the parent.
    EXPECT_EQ(root->text, nullptr);
    EXPECT_EQ(XML_GetAttrCount(root), 2);
    // Entities are decoded while loading, so the stored value has the plain characters.
    EXPECT_STREQ(XML_FindAttr(root, "Name")->value, "a & b \"q\"");
    XmlElement* note = XML_FindChild(XML_FindChild(root, "Analysis"), "Note");
    EXPECT_EQ(Text(in.enc, note), "line1\nline2\ttab <x> it's");
    // A pair of tags with nothing between gives an empty text, not a missing one.
    EXPECT_EQ(Text(in.enc, XML_FindChild(XML_FindChild(root, "Analysis"), "Empty")), "");

    // The save adds the comment marks around this text. The comment in the output comes from the
    // callback; one kept from the load as well would appear twice and break the comparison.
    char comment[] = "Method configuration file created by VELTAR v3.5.15.0";
    const std::string out = in.dir.file("out.xml");
    ASSERT_EQ(XML_SaveFile(in.dir.wfile(L"out.xml").c_str(), &in.doc.d, nullptr,
                           [](XmlElement* el, void* arg) -> const char* {
                               // Null means no comment for that element, so just the root gets
                               // one.
                               return strcmp(el->name, "Method") == 0 ? static_cast<const char*>(arg) : nullptr;
                           },
                           comment),
              0);
    EXPECT_EQ(vtest::ReadFileBytes(out), kMethodFile);
}

TEST(Xml, BuiltTreeIsWrittenAsTheProgramWritesIt) {
    Doc doc;
    XmlElement* root = nullptr;
    ASSERT_EQ(XML_AddElement("UTF-8", &doc.d, &root, "Sequences", nullptr), 0);
    // The wide value is converted to the named encoding: U+010C ends up in the file as the bytes
    // C4 8C.
    ASSERT_EQ(XML_AddAttrW("UTF-8", &root->attrs, "Title", L"\u010Cist\u00E1 <1>"), 0);
    // A null value is accepted with result 0, yet the saved tag has no such attribute.
    ASSERT_EQ(XML_AddAttr("UTF-8", &root->attrs, "Skipped", nullptr), 0);
    XmlElement* row = nullptr;
    ASSERT_EQ(XML_AddElement("UTF-8", &root->children, &row, "Row", nullptr), 0);
    // Control characters become two-digit decimal references: 01 turns into &#01;, CR into &#13;
    // and LF into &#10;.
    ASSERT_EQ(XML_AddElementW("UTF-8", &row->children, nullptr, "Sample", L"A&B\x01\r\n"), 0);
    // Narrow text is taken as CP1250 whatever encoding the tree uses, so byte 8A is U+0160 and is
    // saved as C5 A0.
    ASSERT_EQ(XML_AddElement("UTF-8", &row->children, nullptr, "Vial", "\x8A"), 0);  // CP1250 S caron
    ASSERT_EQ(XML_AddElement("UTF-8", &root->children, nullptr, "Leaf", ""), 0);

    vtest::TempDir dir;
    ASSERT_EQ(XML_SaveFile(dir.wfile(L"s.sxl").c_str(), &doc.d, "style.css", MethodComment,
                           const_cast<char*>("Sequence file created by VELTAR v3.5.15.0")),
              0);
    // The callback answers for every element, so every element gets the comment.
    const std::string c0 = "<!-- Sequence file created by VELTAR v3.5.15.0 -->\r\n";
    // A comment is indented like its element: no tab for the root, one for its children, two for
    // theirs.
    const std::string c1 = "\t" + c0;
    const std::string c2 = "\t\t" + c0;
    // The stylesheet instruction comes right after the prolog, ahead of the root's comment. Both
    // "Leaf", built with an empty text, and its siblings close with a full end tag.
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("s.sxl")),
              std::string(kProlog) + "<?xml-stylesheet type=\"text/css\" href=\"style.css\"?>\r\n" + c0 +
                  "<Sequences Title=\"\xC4\x8Cist\xC3\xA1 &lt;1&gt;\">\r\n" + c1 + "\t<Row>\r\n" + c2 +
                  "\t\t<Sample>A&amp;B&#01;&#13;&#10;</Sample>\r\n" + c2 + "\t\t<Vial>\xC5\xA0</Vial>\r\n" +
                  "\t</Row>\r\n" + c1 + "\t<Leaf></Leaf>\r\n</Sequences>\r\n");
}

TEST(Xml, SingleEmptyElementDocument) {
    Doc doc;
    // Null text still saves as a start and an end tag, never as a self-closing one.
    ASSERT_EQ(XML_AddElement("UTF-8", &doc.d, nullptr, "UpgradeCfg", nullptr), 0);
    vtest::TempDir dir;
    ASSERT_EQ(XML_SaveFile(dir.wfile(L"x.xml").c_str(), &doc.d, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("x.xml")), std::string(kProlog) + "<UpgradeCfg></UpgradeCfg>\r\n");

    Doc empty;
    // An empty list and a null list are refused alike, since a document needs a root.
    EXPECT_EQ(XML_SaveFile(dir.wfile(L"y.xml").c_str(), &empty.d, nullptr, nullptr, nullptr), ERROR_BAD_FORMAT);
    EXPECT_EQ(XML_SaveFile(dir.wfile(L"y.xml").c_str(), nullptr, nullptr, nullptr, nullptr), ERROR_BAD_FORMAT);
    // The tree is valid here, so the result comes from the file that cannot be created; a missing
    // folder is reported as a missing file.
    EXPECT_EQ(XML_SaveFile(dir.wfile(L"no/such/dir.xml").c_str(), &doc.d, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

TEST(Xml, SaveOntoAFullDiskIsAWriteFault) {
    // /dev/full opens but takes no byte: a save that lost its text must not
    // report success.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "unavailable here: no /dev/full";
    Doc doc;
    ASSERT_EQ(XML_AddElement("UTF-8", &doc.d, nullptr, "Method", "text"), 0);
    // A text this short fits in a stream buffer, so with buffered output the failure first shows
    // at flush or close, and those results count too.
    EXPECT_EQ(XML_SaveFile(L"/dev/full", &doc.d, nullptr, nullptr, nullptr), ERROR_WRITE_FAULT);
}

TEST(Xml, LineFeedAndTabRoundTrip) {
    Doc doc;
    ASSERT_EQ(XML_AddElementW("UTF-8", &doc.d, nullptr, "T", L"a\nb\tc"), 0);
    vtest::TempDir dir;
    ASSERT_EQ(XML_SaveFile(dir.wfile(L"t.xml").c_str(), &doc.d, nullptr, nullptr, nullptr), 0);
    // The line feed is written as a reference and the tab as itself, and loading must give back
    // both unchanged.
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("t.xml")), std::string(kProlog) + "<T>a&#10;b\tc</T>\r\n");
    Doc back;
    const char* enc = nullptr;
    ASSERT_EQ(XML_LoadFile(dir.wfile(L"t.xml").c_str(), &back.d, &enc), 0);
    wchar_t w[16];
    // The size is counted in wide characters, not in bytes.
    ASSERT_EQ(XML_GetTextW(enc, XML_GetRoot(&back.d), w, 16), 1);
    EXPECT_STREQ(w, L"a\nb\tc");
}

TEST(Xml, LoadResults) {
    struct Case {
        const char* name;
        std::string bytes;
        int rc;
        bool hasRoot;
    };
    // Input without any tag loads with result 0 and no root, while a broken structure is refused.
    // In "broken tag skipped" the malformed first tag is dropped, so <b> is the single root and
    // the two-roots rule does not apply. The NUL case gives its length, 10, because the literal
    // would otherwise end at the NUL.
    const Case cases[] = {
        {"empty file", "", 0, false},
        {"prolog and comments only", std::string(kProlog) + "<!-- a -->\r\n<!-- b -->", 0, false},
        {"plain text", "hello", 0, false},
        {"two roots", "<a></a><b></b>", ERROR_BAD_FORMAT, false},
        {"end tag with space", "<a>x</a >", ERROR_BAD_FORMAT, false},
        {"wrong end tag", "<a>x</b>", ERROR_BAD_FORMAT, false},
        {"missing end tag", "<a><b></b>", ERROR_BAD_FORMAT, false},
        {"end tag at top", "</a>", ERROR_BAD_FORMAT, false},
        {"unclosed instruction", "<?xml version=\"1.0\"", ERROR_BAD_FORMAT, false},
        {"unclosed comment", "<!-- x", ERROR_BAD_FORMAT, false},
        {"short tail", "<a></a><", ERROR_BAD_FORMAT, true},
        {"name to end", "<abc", ERROR_BAD_FORMAT, false},
        {"attr without quote", "<a x=1></a>", ERROR_BAD_FORMAT, false},
        {"attr unclosed", "<a x=\"1></a>", ERROR_BAD_FORMAT, false},
        {"attr no equals", "<a x></a>", ERROR_BAD_FORMAT, false},
        {"attr then end", "<a x=\"1\"", ERROR_BAD_FORMAT, false},
        {"self-closing root", "<a/>", 0, true},
        {"broken tag skipped", "<a/x><b></b>", 0, true},
        {"stray NUL bytes", std::string("<a>x\0y</a>", 10), 0, true},
    };
    for (const Case& c : cases) {
        Loaded in(c.bytes);
        EXPECT_EQ(in.rc, c.rc) << c.name;
        // After a refused load a part of the tree may remain, so the root is compared just for
        // result 0.
        if (c.rc == 0) {
            EXPECT_EQ(XML_GetRoot(&in.doc.d) != nullptr, c.hasRoot) << c.name;
        }
        // With two roots nothing may be left in the list. The name is wrapped in a std::string to
        // compare characters instead of pointers.
        if (c.rc == ERROR_BAD_FORMAT && std::string(c.name) == "two roots") {
            EXPECT_EQ(in.doc.d.count, 0);
        }
    }
    Loaded nul(std::string("<a>x\0y</a>", 10));
    // A NUL byte is read as a space, so the text does not end early.
    EXPECT_EQ(Text("UTF-8", XML_GetRoot(&nul.doc.d)), "x y");
}

TEST(Xml, MissingFileAndArguments) {
    vtest::TempDir dir;
    Doc doc;
    // Starts as a non-null pointer, so the check for null proves that a failed load resets it.
    const char* enc = "junk";
    EXPECT_EQ(XML_LoadFile(dir.wfile(L"none.xml").c_str(), &doc.d, &enc), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(enc, nullptr);
    EXPECT_EQ(XML_LoadFile(dir.wpath().c_str(), &doc.d, nullptr), ERROR_FILE_NOT_FOUND);  // a folder
    EXPECT_EQ(XML_LoadFile(nullptr, &doc.d, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(XML_FreeElements(nullptr), ERROR_INVALID_HANDLE);
}

TEST(Xml, TextRules) {
    Loaded in("<r>\r\n  <e/>  tail\r\n  <f></f>\r\n  <g>  &amp;lt;  </g>\r\n"
              "  <h>&#01;&#00;&#1;&#001;&nbsp;&#x00E9;&#x0141;&#x12;</h>\r\n"
              "  <i a = 'one' b= \"t&amp;o\" c ='x\"y'>  <!-- c -->  </i>\r\n</r>");
    ASSERT_EQ(in.rc, 0);
    XmlElement* r = XML_GetRoot(&in.doc.d);
    // "tail" stands between children, and an element with children keeps no text.
    EXPECT_EQ(r->text, nullptr);
    // A self-closing element has null text, in contrast to the empty string of <f></f> below.
    EXPECT_EQ(XML_FindChild(r, "e")->text, nullptr);
    EXPECT_STREQ(XML_FindChild(r, "f")->text, "");
    // Blanks around the text are kept, and entities are decoded once: &amp;lt; becomes &lt; and
    // not <.
    EXPECT_STREQ(XML_FindChild(r, "g")->text, "  &lt;  ");
    // Decimal references need exactly two digits and a value other than 00; &#1; and &#001; stay
    // as written, as does the unknown &nbsp;. Four hex digits give raw bytes, high byte first and
    // left out when zero: 00E9 is E9, and 0141 is 01 41. The two-digit &#x12; stays as it is.
    EXPECT_STREQ(XML_FindChild(r, "h")->text, "\x01&#00;&#1;&#001;&nbsp;\xE9\x01\x41&#x12;");
    XmlElement* i = XML_FindChild(r, "i");
    // Inside an element without children a comment is part of the text, along with the blanks
    // around it.
    EXPECT_STREQ(i->text, "  <!-- c -->  ");
    // Either quote may enclose a value, with blanks allowed around the equals sign; the other kind
    // of quote inside is an ordinary character.
    ASSERT_EQ(XML_GetAttrCount(i), 3);
    EXPECT_STREQ(XML_FindAttr(i, "a")->value, "one");
    EXPECT_STREQ(XML_FindAttr(i, "b")->value, "t&o");
    EXPECT_STREQ(XML_FindAttr(i, "c")->value, "x\"y");
}

TEST(Xml, ElementWithEmptyChildAndTextHasNoText) {
    Loaded in("<a><b/>some text</a>");
    ASSERT_EQ(in.rc, 0);
    XmlElement* a = XML_GetRoot(&in.doc.d);
    EXPECT_EQ(a->text, nullptr);
    EXPECT_EQ(XML_GetChildCount(a), 1);
    EXPECT_EQ(a->children.first->text, nullptr);
    char buf[8];
    // -1 says the element exists but has no text; 0 is for a missing element or buffer.
    EXPECT_EQ(XML_GetText("UTF-8", a, buf, sizeof buf), -1);
}

TEST(Xml, EncodingDetection) {
    struct Case {
        const char* decl;
        const char* enc;
    };
    // The name must match in case and stand in double quotes, though blanks around the equals sign
    // are fine. An unrecognized encoding gives null, not a failed load. A later instruction
    // replaces the result only if it names an encoding itself: the stylesheet leaves CP1250
    // standing, the last case changes it to UTF-8.
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "UTF-8"},
        {"<?xml version=\"1.0\" encoding = \"windows-1250\"?>", "CP1250"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "CP1252"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>", nullptr},
        {"<?xml version=\"1.0\" encoding='UTF-8'?>", nullptr},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>", nullptr},
        {"<?xml version=\"1.0\"?>", nullptr},
        {"<?xml encoding=\"windows-1250\"?><?xml-stylesheet href=\"a.css\"?>", "CP1250"},
        {"<?xml encoding=\"windows-1250\"?><?other encoding=\"UTF-8\"?>", "UTF-8"},
    };
    for (const Case& c : cases) {
        Loaded in(std::string(c.decl) + "<a>x</a>");
        ASSERT_EQ(in.rc, 0) << c.decl;
        if (c.enc)
            EXPECT_STREQ(in.enc, c.enc) << c.decl;
        else
            EXPECT_EQ(in.enc, nullptr) << c.decl;
    }
}

TEST(Xml, Cp1250Document) {
    Loaded in("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<a n=\"\x8A\">\xE8\x9A\x80</a>");
    ASSERT_EQ(in.rc, 0);
    ASSERT_STREQ(in.enc, "CP1250");
    XmlElement* a = XML_GetRoot(&in.doc.d);
    // Source and target are both CP1250, so the bytes come back unchanged.
    EXPECT_EQ(Text(in.enc, a), "\xE8\x9A\x80");
    wchar_t w[8];
    ASSERT_EQ(XML_GetTextW(in.enc, a, w, 8), 1);
    // The same three bytes as Unicode: E8 is U+010D, 9A is U+0161 and 80 is U+20AC.
    EXPECT_STREQ(w, L"\u010D\u0161\u20AC");
    wchar_t* dup = nullptr;
    ASSERT_EQ(XML_DupAttrValueW(in.enc, XML_FindAttr(a, "n"), &dup), 1);
    EXPECT_STREQ(dup, L"\u0160");
    // The duplicate is a malloc block that belongs to the caller.
    free(dup);
}

TEST(Xml, GetterResults) {
    Loaded in("<a v=\"\xC5\x99\xC5\x99\xC5\x99\" w=\"\xCE\xB1\"><b>abcdef</b><c/></a>");
    ASSERT_EQ(in.rc, 0);
    XmlElement* a = XML_GetRoot(&in.doc.d);
    XmlElement* b = XML_FindChild(a, "b");
    XmlElement* c = XML_FindChild(a, "c");
    XmlAttribute* v = XML_FindAttr(a, "v");
    char buf[4];
    wchar_t wbuf[4];
    char* dup = nullptr;
    wchar_t* wdup = nullptr;
    struct Case {
        const char* name;
        int got;
        int want;
    };
    // The calls run while the table is filled, from top to bottom, and share the buffers, so dup
    // ends up with the result of the last row. 1 means text was delivered, even if cut or empty; 0
    // a missing argument or zero size; -1 no text; -2 an encoding that cannot be used.
    const Case cases[] = {
        {"text ok", XML_GetText("UTF-8", b, buf, 4), 1},
        {"missing element", XML_GetText("UTF-8", nullptr, buf, 4), 0},
        {"missing buffer", XML_GetText("UTF-8", b, nullptr, 4), 0},
        {"zero size", XML_GetTextW("UTF-8", b, wbuf, 0), 0},
        {"no text", XML_GetText("UTF-8", c, buf, 4), -1},
        {"no text wide", XML_GetTextW("UTF-8", a, wbuf, 4), -1},
        {"dup no text", XML_DupText("UTF-8", c, &dup), -1},
        {"unknown encoding", XML_GetText("NO-SUCH", b, buf, 4), -2},
        {"null encoding", XML_DupTextW(nullptr, b, &wdup), -2},
        {"attr cut", XML_GetAttrValue("UTF-8", v, buf, 2), 1},
        {"attr missing", XML_GetAttrValue("UTF-8", nullptr, buf, 2), 0},
        {"attr only greek", XML_DupAttrValue("UTF-8", XML_FindAttr(a, "w"), &dup), 1},
    };
    for (const Case& k : cases) EXPECT_EQ(k.got, k.want) << k.name;
    EXPECT_STREQ(dup, "");  // the Greek letter has no CP1250 form
    free(dup);
    // A failed duplicate leaves the pointer null, so there is nothing to free.
    EXPECT_EQ(wdup, nullptr);

    // Cut texts stay terminated.
    EXPECT_EQ(XML_GetText("UTF-8", b, buf, sizeof buf), 1);
    // Four bytes hold three letters and the terminator, and a cut still counts as success.
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(XML_GetTextW("UTF-8", b, wbuf, 4), 1);
    EXPECT_STREQ(wbuf, L"abc");
    EXPECT_EQ(XML_GetAttrValue("UTF-8", v, buf, 2), 1);
    // The size applies to the converted text: each letter takes two bytes in UTF-8 but one in
    // CP1250, F8, so a buffer of 2 holds one letter and the terminator.
    EXPECT_STREQ(buf, "\xF8");
}

TEST(Xml, Walking) {
    Loaded in("<r><x id=\"1\" n=\"\xC5\x99\"/><y/><x id=\"2\" n=\"b\"/><x/></r>");
    ASSERT_EQ(in.rc, 0);
    XmlElement* r = XML_GetRoot(&in.doc.d);
    EXPECT_EQ(XML_CountChildren(r, "x"), 3);
    EXPECT_EQ(XML_GetChildCount(r), 4);
    XmlElement* x1 = XML_FindChild(r, "x");
    // Skips <y/>, which has another name.
    XmlElement* x2 = XML_FindNextSibling(x1, "x");
    ASSERT_NE(x2, nullptr);
    EXPECT_STREQ(XML_FindAttr(x2, "id")->value, "2");
    // The value is given in CP1250 and the tree holds C5 99, so the match depends on conversion
    // and not on equal bytes.
    EXPECT_EQ(XML_FindChildByAttr("UTF-8", r, "x", "n", "\xF8"), x1);
    EXPECT_EQ(XML_FindChildByAttrW("UTF-8", r, "x", "n", L"b"), x2);
    EXPECT_EQ(XML_FindChildByAttr("UTF-8", r, "x", "n", "zz"), nullptr);
    // A null value matches nothing, not even the last <x/>, which lacks the attribute.
    EXPECT_EQ(XML_FindChildByAttr("UTF-8", r, "x", "n", nullptr), nullptr);
    XmlAttribute* a = XML_GetFirstAttr(x1);
    EXPECT_STREQ(XML_GetNextAttr(a)->name, "n");
    EXPECT_EQ(XML_GetNextAttr(XML_GetNextAttr(a)), nullptr);
    EXPECT_EQ(XML_FindChild(nullptr, "x"), nullptr);
    EXPECT_EQ(XML_CountChildren(r, nullptr), 0);
    EXPECT_EQ(XML_GetFirstAttr(XML_FindChild(r, "y")), nullptr);
}

TEST(Xml, BuilderResults) {
    Doc doc;
    XmlElement* el = nullptr;
    EXPECT_EQ(XML_AddElement("UTF-8", nullptr, &el, "a", nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(XML_AddElement("UTF-8", &doc.d, &el, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // A failed conversion is reported as lack of memory, and the new element must not stay in the
    // list.
    EXPECT_EQ(XML_AddElement("NO-SUCH", &doc.d, &el, "a", "x"), ERROR_OUTOFMEMORY);
    EXPECT_EQ(doc.d.count, 0);
    ASSERT_EQ(XML_AddElement("UTF-8", &doc.d, &el, "a", "x"), 0);
    EXPECT_EQ(XML_AddAttr("NO-SUCH", &el->attrs, "n", "v"), ERROR_OUTOFMEMORY);
    EXPECT_EQ(XML_AddAttr("UTF-8", nullptr, "n", "v"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(el->attrs.count, 0);
    EXPECT_EQ(XML_NewElement(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(XML_AppendElement(&doc.d, nullptr), ERROR_INVALID_HANDLE);

    // A list whose count claims entries but has no last link.
    XmlElementList broken{1, nullptr, nullptr};
    EXPECT_EQ(XML_AddElement("UTF-8", &broken, nullptr, "b", nullptr), ERROR_INVALID_HANDLE);

    // A full list refuses instead of wrapping its 16-bit count.
    XmlElement* last = doc.d.last;
    doc.d.count = 0xFFFF;
    EXPECT_EQ(XML_AddElement("UTF-8", &doc.d, nullptr, "c", nullptr), ERROR_OUTOFMEMORY);
    // The refused element must not have been linked in behind the last one.
    EXPECT_EQ(doc.d.last, last);
    // Restores the true count before the destructor of doc frees the list.
    doc.d.count = 1;
}

TEST(Xml, Hex) {
    const unsigned char bytes[] = {0, 171, 0x5A};
    char* s = nullptr;
    ASSERT_EQ(XML_HexEncode(bytes, 2, &s), 0);
    // Two upper-case digits per byte, zeros included; the third byte lies beyond the given length.
    EXPECT_STREQ(s, "00AB");
    free(s);
    // Zero bytes still give an allocated empty string, which has to be freed.
    ASSERT_EQ(XML_HexEncode(bytes, 0, &s), 0);
    EXPECT_STREQ(s, "");
    free(s);
    EXPECT_EQ(XML_HexEncode(bytes, 1, nullptr), ERROR_INVALID_HANDLE);

    struct Case {
        const char* text;
        int rc;
        std::string bytes;
    };
    // 11 is ERROR_BAD_FORMAT. Lower-case digits are refused, a lone digit at the end is dropped
    // ("ABC" gives AB), and null text decodes to zero bytes just like empty text.
    const Case cases[] = {
        {"00AB5A", 0, std::string("\x00\xAB\x5A", 3)},
        {"00ab", 11, ""},
        {"0G", 11, ""},
        {"ABC", 0, "\xAB"},
        {"", 0, ""},
        {nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        // Starts off at a wrong size, so the empty cases pass only if the call sets it to 0.
        size_t n = 99;
        void* block = nullptr;
        EXPECT_EQ(XML_HexDecodeAlloc(c.text, &n, &block), c.rc) << (c.text ? c.text : "NULL");
        if (c.rc == 0) {
            EXPECT_EQ(std::string(static_cast<char*>(block), n), c.bytes);
            free(block);
        }
    }
    unsigned char buf[4] = {1, 2, 3, 4};
    // The second argument limits the bytes written: 10 is not decoded and buf[1] keeps its 2.
    EXPECT_EQ(XML_HexDecode("FF10", 1, buf), 0);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 2);
    // Unlike the allocating variant above, this one refuses an odd number of digits here.
    EXPECT_EQ(XML_HexDecode("FF1", 4, buf), ERROR_BAD_FORMAT);
    EXPECT_EQ(XML_HexDecode("0a", 4, buf), ERROR_BAD_FORMAT);
    EXPECT_EQ(XML_HexDecode("0102", 4, buf), 0);
    EXPECT_EQ(buf[1], 2);
}

TEST(Xml, FindEscapable) {
    struct Case {
        const char* text;
        size_t pos;
        const char* entity;
    };
    // pos is the index of the first character that needs an entity, or the length if none does.
    // Tab and apostrophe pass as they are; other control characters get a two-digit decimal
    // reference, 1F giving &#31;.
    const Case cases[] = {
        {"abc", 3, nullptr}, {"a\tb'", 4, nullptr}, {"ab&c", 2, "&amp;"},
        {"x\"", 1, "&quot;"}, {"<", 0, "&lt;"}, {"a\x1F", 1, "&#31;"}, {"\x05", 0, "&#05;"},
    };
    for (const Case& c : cases) {
        // Preset to junk to show that the call clears it when nothing needs escaping.
        const char* e = "junk";
        const char* p = XML_FindEscapable(c.text, &e);
        EXPECT_EQ(static_cast<size_t>(p - c.text), c.pos) << c.text;
        if (c.entity)
            EXPECT_STREQ(e, c.entity);
        else
            EXPECT_EQ(e, nullptr);
    }
}

TEST(Xml, TruncatedAndHostileInputIsHandled) {
    // Every prefix of a real file either loads or is refused; none may crash.
    for (size_t n = 0; n <= kMethodFile.size(); ++n) {
        Loaded in(kMethodFile.substr(0, n));
        EXPECT_TRUE(in.rc == 0 || in.rc == ERROR_BAD_FORMAT) << n;
        if (in.rc == 0) {
            // A prefix that ends before the root tag may load as an empty document, so a count of
            // 0 is fine too.
            EXPECT_LE(in.doc.d.count, 1);
        }
    }
    // Deep nesting is refused instead of exhausting the stack.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    Loaded d(deep);
    EXPECT_EQ(d.rc, ERROR_BAD_FORMAT);
    std::string ok;
    // Whatever depth limit the parser has, 500 levels must still load.
    for (int i = 0; i < 500; ++i) ok += "<a>";
    for (int i = 0; i < 500; ++i) ok += "</a>";
    Loaded o(ok);
    EXPECT_EQ(o.rc, 0);

    // Many siblings beyond the 16-bit count.
    std::string wide = "<r>";
    // The largest 16-bit count is 65535; 70000 would wrap to 4464 and lose track of the list, so
    // the load has to fail instead.
    for (int i = 0; i < 70000; ++i) wide += "<e/>";
    wide += "</r>";
    Loaded w(wide);
    EXPECT_EQ(w.rc, ERROR_BAD_FORMAT);
}

}  // namespace
