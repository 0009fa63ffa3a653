// The rich edit control: loading through riched32.dll, RTF in and out byte
// for byte, the text and formatting it shows, and scrolling.
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <string>
#include <vector>

#include "platform/core/libloader.h"
#include "platform/gui/richedit.h"
#include "platform/gui/rtf_reader.h"
#include "window_test_support.h"

namespace {

// \fs counts half points and \tx counts twips, so \fs32 means 16 pt. The line ends between the
// paragraphs are not text, yet they must come back when the control streams out what it was given.
const std::string kReport =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Arial;}"
    "{\\f1\\fmodern\\fprq1\\fcharset0 Courier New;}}{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
    "\\paperw11906\\paperh16838\\pard\\qc\\b\\fs32 Report\\b0\\par\r\n"
    "\\pard\\tx2000\\tqr\\tx5000\\plain\\f1\\fs20 Name\\tab\\cf1 Value\\cf0\\par\r\n"
    "\\plain\\i italic\\i0  \\ul under\\ulnone  done\\line next\\par\r\n"
    "{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}\\par\r\n}";

// The reading side of a stream, reached by the callback through its cookie. at moves forward with
// each call, so one Source serves one run.
struct Source {
    std::string bytes;
    size_t at = 0;
    size_t chunk = 7;  // small pieces: the control must join them
    // Non-zero makes the callback give up with this code before it delivers a byte.
    DWORD fail = 0;
};

// Hands out the smallest of the chunk, the room in the buffer and what is left. 16 bytes go out as
// 7, 7 and 2; the next call delivers 0, which tells the control that the stream has ended.
DWORD CALLBACK ReadChunk(DWORD_PTR cookie, LPBYTE buffer, LONG cb, LONG* pcb) {
    auto* s = reinterpret_cast<Source*>(cookie);
    if (s->fail) return s->fail;
    const size_t n = std::min({s->chunk, static_cast<size_t>(cb), s->bytes.size() - s->at});
    std::memcpy(buffer, s->bytes.data() + s->at, n);
    s->at += n;
    *pcb = static_cast<LONG>(n);
    return 0;
}

// Reports back how much it took, and the control has to carry on from there. Offered 12 bytes, it
// takes 5; if the control moved on by 12, the other 7 would be missing from the output.
DWORD CALLBACK WriteChunk(DWORD_PTR cookie, LPBYTE buffer, LONG cb, LONG* pcb) {
    auto* out = reinterpret_cast<std::string*>(cookie);
    const LONG n = std::min<LONG>(cb, 5);  // takes less than offered
    out->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    *pcb = n;
    return 0;
}

class RichEditTest : public wtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // On Windows the control's window class comes with this library, so it is loaded before a
        // test creates a control.
        ASSERT_NE(LoadLibraryW(L"RICHED32.DLL"), nullptr);
        parent_ = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 420, 260);
    }
    HWND MakeEdit(int w = 380, int h = 200, LPCWSTR cls = L"Richedit") {
        // The class name is a parameter because the tests spell it in different ways; class names
        // do not depend on case.
        HWND e = CreateWindowExW(WS_EX_CLIENTEDGE, cls, L"",
                                 WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 5, 5,
                                 w, h, parent_, reinterpret_cast<HMENU>(100), nullptr, nullptr);
        EXPECT_NE(e, nullptr);
        return e;
    }
    // The control's window holds the QTextEdit as a child. The result is null when the window has
    // no widget or no such child, so callers assert before they use it.
    QTextEdit* Edit(HWND e) { return W(e) ? W(e)->findChild<QTextEdit*>() : nullptr; }
    // src and es live on this stack frame, which works because SendMessageW returns after the
    // whole stream has been read. The result is the number of bytes taken; the callback's error
    // code comes back in es.dwError.
    LRESULT StreamIn(HWND e, const std::string& bytes, WPARAM format = SF_RTF, DWORD* error = nullptr) {
        Source src{bytes};
        EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&src), 0, ReadChunk};
        const LRESULT r = SendMessageW(e, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&es));
        if (error) *error = es.dwError;
        return r;
    }
    std::string StreamOut(HWND e, WPARAM format = SF_RTF) {
        std::string out;
        EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&out), 0, WriteChunk};
        SendMessageW(e, EM_STREAMOUT, format, reinterpret_cast<LPARAM>(&es));
        return out;
    }
    std::wstring Text(HWND e) {
        // One more place than the length, for the terminator. For an empty control that is a
        // buffer of one, which reads as L"".
        std::vector<WCHAR> buf(static_cast<size_t>(GetWindowTextLengthW(e)) + 1);
        GetWindowTextW(e, buf.data(), static_cast<int>(buf.size()));
        return buf.data();
    }
    HWND parent_ = nullptr;
};

// The formats of the fragment holding text.
QTextCharFormat FormatOf(QTextDocument* d, const QString& text, QTextBlock* where = nullptr) {
    // A fragment is a run of one format, so text that crosses a format change is not found. The
    // first match in document order wins, and where, if given, receives its paragraph.
    for (QTextBlock b = d->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text)) {
                if (where) *where = b;
                return it.fragment().charFormat();
            }
    // The failure is recorded and a default format returned, so the test runs on and its later
    // checks may fail as well.
    ADD_FAILURE() << "no fragment with " << text.toStdString();
    return {};
}

TEST(RichEditLibrary, OnlyTheKnownLibraryLoads) {
    HMODULE m = LoadLibraryW(L"C:\\Windows\\System32\\riched32.dll");
    ASSERT_NE(m, nullptr);
    // The full path, any case and the bare name lead to one module. Loads are counted, hence the
    // two FreeLibrary calls below.
    EXPECT_EQ(LoadLibraryW(L"riched32"), m);
    // Clears what earlier calls left, so the code read below must come from GetProcAddress.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "CreateTextServices"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(LoadLibraryW(L"ntdll.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // The class must still be known after both frees, and under yet another spelling of its name.
    EXPECT_TRUE(GetClassInfoExW(nullptr, L"RichEdit", &wc));
}

TEST_F(RichEditTest, StreamsRtfInAndOutByteForByte) {
    HWND e = MakeEdit();
    // The result counts the bytes of the source, not the characters shown. The source arrives in
    // pieces of seven, so control words are split between calls.
    EXPECT_EQ(StreamIn(e, kReport), static_cast<LRESULT>(kReport.size()));
    EXPECT_EQ(StreamOut(e), kReport);
    // Redrawing, resizing and scrolling leave the bytes alone.
    MoveWindow(e, 5, 5, 200, 120, TRUE);
    SendMessageW(e, EM_LINESCROLL, 0, 2);
    EXPECT_EQ(StreamOut(e), kReport);
    EXPECT_EQ(Text(e), L"Report\r\nName\tValue\r\nitalic under done\r\nnext\r\nlink\r\n");
    EXPECT_EQ(StreamOut(e, SF_TEXT), "Report\r\nName\tValue\r\nitalic under done\r\nnext\r\nlink\r\n");
}

TEST_F(RichEditTest, ShowsTheFormatting) {
    HWND e = MakeEdit(600, 200, L"RICHEDIT");
    // Here the RTF goes in as window text, not as a stream. kReport is plain ASCII, so widening it
    // character by character is exact, and the temporary string lives until SendMessageW has
    // returned.
    SendMessageW(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(std::wstring(kReport.begin(), kReport.end()).c_str()));
    QTextEdit* edit = Edit(e);
    ASSERT_NE(edit, nullptr);
    QTextDocument* d = edit->document();
    QTextBlock block;
    QTextCharFormat report = FormatOf(d, QStringLiteral("Report"), &block);
    EXPECT_EQ(report.fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(report.fontPointSize(), 16.0);
    EXPECT_EQ(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    QTextCharFormat name = FormatOf(d, QStringLiteral("Name"), &block);
    EXPECT_NE(name.fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(name.fontPointSize(), 10.0);
    // Courier New may be missing on the machine, so a substitute with "Mono" in its name is
    // accepted too.
    EXPECT_TRUE(name.fontFamilies().toStringList().join(u',').contains(QStringLiteral("Mono")) ||
                name.fontFamilies().toStringList().join(u',').contains(QStringLiteral("Courier")));
    EXPECT_TRUE(block.text().contains(u'\t'));
    ASSERT_EQ(block.blockFormat().tabPositions().size(), 2);
    // 1440 twips make an inch and an inch is taken as 96 pixels, so 15 twips are one pixel: 2000
    // twips come to about 133.3.
    EXPECT_DOUBLE_EQ(block.blockFormat().tabPositions()[0].position, 2000 / 15.0);
    // \tqr applies to the next \tx, so the stop at 5000 is right-aligned.
    EXPECT_EQ(block.blockFormat().tabPositions()[1].type, QTextOption::RightTab);
    // Entry 0 of the colour table is the empty one before the first semicolon, so \cf1 is red.
    EXPECT_EQ(FormatOf(d, QStringLiteral("Value")).foreground().color(), QColor(255, 0, 0));

    QTextCharFormat italic = FormatOf(d, QStringLiteral("italic"));
    EXPECT_TRUE(italic.fontItalic());
    EXPECT_FALSE(italic.fontUnderline());
    EXPECT_DOUBLE_EQ(italic.fontPointSize(), 12.0);  // \plain
    EXPECT_TRUE(FormatOf(d, QStringLiteral("under")).fontUnderline());
    EXPECT_FALSE(FormatOf(d, QStringLiteral("done")).fontUnderline());
    // U+2028 is Qt's line break within a paragraph. toRawText keeps it, while toPlainText would
    // turn it into a newline.
    EXPECT_TRUE(d->toRawText().contains(QStringLiteral("done\u2028next")));
    EXPECT_FALSE(d->toPlainText().contains(QStringLiteral("HYPERLINK")));
    // Five paragraphs and the empty line after the last \par.
    EXPECT_EQ(d->blockCount(), 5);
    // \line starts a new line but no new paragraph: Report, Name, italic, next, link and the empty
    // one make six lines in five blocks.
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 6);
}

TEST_F(RichEditTest, ReadsCodePagesAndUnicode) {
    HWND e = MakeEdit();
    StreamIn(e, "{\\rtf1\\ansi\\ansicpg1250\\deff0{\\fonttbl{\\f0\\fnil\\fcharset238 Arial;}}\\f0 P\\'f8\\'edli\\'9a "
                "\\u269?esk\\'fd\\par}");
    EXPECT_EQ(Text(e), L"P\u0159\u00edli\u0161 \u010desk\u00fd\r\n");
    StreamIn(e, "{\\rtf1\\ansi\\ansicpg1252{\\uc2\\u8364\\'80\\'80} \\'80 \\'e9\\par}");
    EXPECT_EQ(Text(e), L"\u20ac \u20ac \u00e9\r\n");
    QTextEdit* edit = Edit(e);
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->document()->toPlainText().startsWith(QStringLiteral("\u20ac \u20ac \u00e9")));
}

TEST_F(RichEditTest, PlainTextComesBackAsRtfAndText) {
    HWND e = MakeEdit();
    // 5 bytes for the first line and 9 for the second, line ends included. The braces are ordinary
    // text here, so they must be escaped once the control writes RTF; parsing that output below
    // checks it.
    EXPECT_EQ(StreamIn(e, "one\r\ntwo {x}\r\n", SF_TEXT), 14);
    EXPECT_EQ(Text(e), L"one\r\ntwo {x}\r\n");
    EXPECT_EQ(StreamOut(e, SF_TEXT), "one\r\ntwo {x}\r\n");
    const std::string rtf = StreamOut(e, SF_RTF);
    plt_rtf::Document doc;
    ASSERT_TRUE(plt_rtf::Parse(rtf.data(), rtf.size(), &doc));
    EXPECT_EQ(doc.PlainText(), L"one\r\ntwo {x}\r\n");
    SetWindowTextW(e, L"plain\r\nlines");
    EXPECT_EQ(Text(e), L"plain\r\nlines");
    // There is no line end after "lines", so no empty third line is counted.
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 2);
}

TEST_F(RichEditTest, CallbackErrorsReachTheCaller) {
    HWND e = MakeEdit();
    Source src{kReport};
    src.fail = 77;
    // The stream is set up by hand because StreamIn builds its own Source, in which fail stays 0.
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&src), 0, ReadChunk};
    EXPECT_EQ(SendMessageW(e, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es)), 0);
    EXPECT_EQ(es.dwError, 77u);
    EXPECT_EQ(Text(e), L"");
}

TEST_F(RichEditTest, LimitBackgroundAndScrollPosition) {
    HWND e = MakeEdit(300, 100);
    SendMessageW(e, EM_EXLIMITTEXT, 0, 0x20000);
    EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 0x20000);
    // The message returns the colour it replaces, at first the system's window colour. The three
    // parts differ, so a swap of red and blue would show in the palette check.
    EXPECT_EQ(SendMessageW(e, EM_SETBKGNDCOLOR, 0, RGB(0x12, 0x34, 0x56)), static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    QTextEdit* edit = Edit(e);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(0x12, 0x34, 0x56));

    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";
    // Sixty lines are far more than a control 100 pixels high can show, which leaves room to
    // scroll. With the empty line after the last \par the count is 61.
    for (int i = 0; i < 60; ++i) rtf += "line " + std::to_string(i) + "\\par ";
    rtf += "}";
    StreamIn(e, rtf);
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 61);
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendMessageW(e, EM_LINESCROLL, 0, 10);
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 10);
    SendMessageW(e, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 11);
    // New content keeps the place the reader scrolled to.
    StreamIn(e, rtf);
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 11);
    SendMessageW(e, WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

    // A limit below the content cuts what is shown, never the stored bytes.
    SendMessageW(e, EM_EXLIMITTEXT, 0, 8);
    StreamIn(e, rtf);
    EXPECT_EQ(Text(e), L"line 0\r\n");
    EXPECT_EQ(StreamOut(e), rtf);
}

}  // namespace
