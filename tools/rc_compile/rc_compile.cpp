// Turns a resource script (.rc, UTF-8) into a C++ source file whose tables
// register themselves with the platform when the module loads.
//
//   rc_compile --name NAME --out FILE.cpp [--header FILE.h] [--depfile FILE.d] [-I DIR]... SCRIPT.rc
//
// The script language is the usual one, limited to what the program uses:
// DIALOG/DIALOGEX, MENU/MENUEX, STRINGTABLE, ACCELERATORS, ICON, CURSOR,
// VERSIONINFO, RCDATA and numbered user types from files, with #define,
// #include, #undef and #ifdef/#ifndef/#if/#else/#endif. Headers contribute
// only their #defines. The names of window and control styles are built in,
// since the script cannot include the platform's C++ headers.
//
// Icons and cursors are text pictures (".pxm"):
//   size W H
//   hotspot X Y            (cursors; optional)
//   colors
//   . transparent
//   k #000000              (#RRGGBB or #AARRGGBB, one character per colour)
//   pixels
//   H rows of W characters
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- Errors ---------------------------------------------------------------------------------
struct Where {
    std::string file;
    // Counts from 1 within the file. Zero stands for the file as a whole, as when main reports
    // that the script itself cannot be opened.
    int line = 0;
};

// Ends the run at the first error with exit code 1. Because it never returns, Primary and
// ParseControl can end in a call to it without returning a value. main writes its output after
// parsing has finished, so an error in the script, a header or a picture leaves the output files
// untouched.
[[noreturn]] void Fail(const Where& at, const std::string& message) {
    std::fprintf(stderr, "%s:%d: error: %s\n", at.file.c_str(), at.line, message.c_str());
    std::exit(1);
}

// ---- Built-in names ---------------------------------------------------------------------------
const std::map<std::string, int64_t>& Builtins() {
    // Built once, on the first call, and shared from then on. The values are 64 bits wide so that
    // WS_POPUP (0x80000000) stays positive next to IDC_STATIC (-1). The parser looks here after
    // macro expansion, so a #define of the same name in the script or a header wins over the entry
    // in this table.
    static const std::map<std::string, int64_t> names = {
        // window styles
        {"WS_OVERLAPPED", 0}, {"WS_TILED", 0}, {"WS_POPUP", 0x80000000LL}, {"WS_CHILD", 0x40000000},
        {"WS_CHILDWINDOW", 0x40000000}, {"WS_MINIMIZE", 0x20000000}, {"WS_ICONIC", 0x20000000},
        {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000}, {"WS_CLIPSIBLINGS", 0x04000000},
        {"WS_CLIPCHILDREN", 0x02000000}, {"WS_MAXIMIZE", 0x01000000}, {"WS_CAPTION", 0x00C00000},
        {"WS_BORDER", 0x00800000}, {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000},
        {"WS_HSCROLL", 0x00100000}, {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000},
        {"WS_SIZEBOX", 0x00040000}, {"WS_GROUP", 0x00020000}, {"WS_TABSTOP", 0x00010000},
        {"WS_MINIMIZEBOX", 0x00020000}, {"WS_MAXIMIZEBOX", 0x00010000}, {"WS_OVERLAPPEDWINDOW", 0x00CF0000},
        {"WS_TILEDWINDOW", 0x00CF0000}, {"WS_POPUPWINDOW", 0x80880000LL},
        {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_NOPARENTNOTIFY", 0x4}, {"WS_EX_TOPMOST", 0x8},
        {"WS_EX_ACCEPTFILES", 0x10}, {"WS_EX_TRANSPARENT", 0x20}, {"WS_EX_MDICHILD", 0x40},
        {"WS_EX_TOOLWINDOW", 0x80}, {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200},
        {"WS_EX_CONTEXTHELP", 0x400}, {"WS_EX_RIGHT", 0x1000}, {"WS_EX_LEFT", 0}, {"WS_EX_RTLREADING", 0x2000},
        {"WS_EX_LTRREADING", 0}, {"WS_EX_LEFTSCROLLBAR", 0x4000}, {"WS_EX_RIGHTSCROLLBAR", 0},
        {"WS_EX_CONTROLPARENT", 0x10000}, {"WS_EX_STATICEDGE", 0x20000}, {"WS_EX_APPWINDOW", 0x40000},
        {"WS_EX_OVERLAPPEDWINDOW", 0x300}, {"WS_EX_PALETTEWINDOW", 0x188}, {"WS_EX_NOACTIVATE", 0x08000000},
        // dialog styles
        {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8},
        {"DS_NOFAILCREATE", 0x10}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40}, {"DS_MODALFRAME", 0x80},
        {"DS_NOIDLEMSG", 0x100}, {"DS_SETFOREGROUND", 0x200}, {"DS_CONTROL", 0x400}, {"DS_CENTER", 0x800},
        {"DS_CENTERMOUSE", 0x1000}, {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x48},
        // static controls
        {"SS_LEFT", 0}, {"SS_CENTER", 1}, {"SS_RIGHT", 2}, {"SS_ICON", 3}, {"SS_BLACKRECT", 4},
        {"SS_GRAYRECT", 5}, {"SS_WHITERECT", 6}, {"SS_BLACKFRAME", 7}, {"SS_GRAYFRAME", 8},
        {"SS_WHITEFRAME", 9}, {"SS_USERITEM", 0xA}, {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC},
        {"SS_OWNERDRAW", 0xD}, {"SS_BITMAP", 0xE}, {"SS_ENHMETAFILE", 0xF}, {"SS_ETCHEDHORZ", 0x10},
        {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12}, {"SS_TYPEMASK", 0x1F}, {"SS_REALSIZECONTROL", 0x40},
        {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100}, {"SS_CENTERIMAGE", 0x200}, {"SS_RIGHTJUST", 0x400},
        {"SS_REALSIZEIMAGE", 0x800}, {"SS_SUNKEN", 0x1000}, {"SS_EDITCONTROL", 0x2000},
        {"SS_ENDELLIPSIS", 0x4000}, {"SS_PATHELLIPSIS", 0x8000}, {"SS_WORDELLIPSIS", 0xC000},
        // buttons
        {"BS_PUSHBUTTON", 0}, {"BS_DEFPUSHBUTTON", 1}, {"BS_CHECKBOX", 2}, {"BS_AUTOCHECKBOX", 3},
        {"BS_RADIOBUTTON", 4}, {"BS_3STATE", 5}, {"BS_AUTO3STATE", 6}, {"BS_GROUPBOX", 7},
        {"BS_USERBUTTON", 8}, {"BS_AUTORADIOBUTTON", 9}, {"BS_PUSHBOX", 0xA}, {"BS_OWNERDRAW", 0xB},
        {"BS_TYPEMASK", 0xF}, {"BS_LEFTTEXT", 0x20}, {"BS_RIGHTBUTTON", 0x20}, {"BS_TEXT", 0}, {"BS_ICON", 0x40},
        {"BS_BITMAP", 0x80}, {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200}, {"BS_CENTER", 0x300}, {"BS_TOP", 0x400},
        {"BS_BOTTOM", 0x800}, {"BS_VCENTER", 0xC00}, {"BS_PUSHLIKE", 0x1000}, {"BS_MULTILINE", 0x2000},
        {"BS_NOTIFY", 0x4000}, {"BS_FLAT", 0x8000},
        // edits
        {"ES_LEFT", 0}, {"ES_CENTER", 1}, {"ES_RIGHT", 2}, {"ES_MULTILINE", 4}, {"ES_UPPERCASE", 8},
        {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80},
        {"ES_NOHIDESEL", 0x100}, {"ES_OEMCONVERT", 0x400}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000},
        {"ES_NUMBER", 0x2000},
        // combo boxes, list boxes, scroll bars
        {"CBS_SIMPLE", 1}, {"CBS_DROPDOWN", 2}, {"CBS_DROPDOWNLIST", 3}, {"CBS_OWNERDRAWFIXED", 0x10},
        {"CBS_OWNERDRAWVARIABLE", 0x20}, {"CBS_AUTOHSCROLL", 0x40}, {"CBS_OEMCONVERT", 0x80},
        {"CBS_SORT", 0x100}, {"CBS_HASSTRINGS", 0x200}, {"CBS_NOINTEGRALHEIGHT", 0x400},
        {"CBS_DISABLENOSCROLL", 0x800}, {"CBS_UPPERCASE", 0x2000}, {"CBS_LOWERCASE", 0x4000},
        {"LBS_NOTIFY", 1}, {"LBS_SORT", 2}, {"LBS_NOREDRAW", 4}, {"LBS_MULTIPLESEL", 8},
        {"LBS_OWNERDRAWFIXED", 0x10}, {"LBS_OWNERDRAWVARIABLE", 0x20}, {"LBS_HASSTRINGS", 0x40},
        {"LBS_USETABSTOPS", 0x80}, {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_MULTICOLUMN", 0x200},
        {"LBS_WANTKEYBOARDINPUT", 0x400}, {"LBS_EXTENDEDSEL", 0x800}, {"LBS_DISABLENOSCROLL", 0x1000},
        {"LBS_NODATA", 0x2000}, {"LBS_NOSEL", 0x4000}, {"LBS_COMBOBOX", 0x8000}, {"LBS_STANDARD", 0xA00003},
        {"SBS_HORZ", 0}, {"SBS_VERT", 1}, {"SBS_TOPALIGN", 2}, {"SBS_LEFTALIGN", 2}, {"SBS_BOTTOMALIGN", 4},
        {"SBS_RIGHTALIGN", 4}, {"SBS_SIZEBOX", 8}, {"SBS_SIZEGRIP", 0x10},
        // common controls the templates name
        {"LVS_ICON", 0}, {"LVS_REPORT", 1}, {"LVS_SMALLICON", 2}, {"LVS_LIST", 3}, {"LVS_SINGLESEL", 4},
        {"LVS_SHOWSELALWAYS", 8}, {"LVS_SORTASCENDING", 0x10}, {"LVS_NOSORTHEADER", 0x8000},
        {"LVS_NOCOLUMNHEADER", 0x4000}, {"LVS_OWNERDATA", 0x1000}, {"PBS_SMOOTH", 1}, {"PBS_VERTICAL", 4},
        {"TCS_TABS", 0}, {"TCS_MULTILINE", 0x200}, {"TCS_FIXEDWIDTH", 0x400}, {"TCS_FOCUSNEVER", 0x8000},
        {"UDS_WRAP", 1}, {"UDS_SETBUDDYINT", 2}, {"UDS_ALIGNRIGHT", 4}, {"UDS_ALIGNLEFT", 8},
        {"UDS_AUTOBUDDY", 0x10}, {"UDS_ARROWKEYS", 0x20}, {"UDS_HORZ", 0x40}, {"UDS_NOTHOUSANDS", 0x80},
        {"TBS_AUTOTICKS", 1}, {"TBS_VERT", 2}, {"TBS_HORZ", 0}, {"TBS_NOTICKS", 0x10}, {"TBS_BOTH", 8},
        // menus
        {"MFT_STRING", 0}, {"MFT_BITMAP", 4}, {"MFT_MENUBARBREAK", 0x20}, {"MFT_MENUBREAK", 0x40},
        {"MFT_OWNERDRAW", 0x100}, {"MFT_RADIOCHECK", 0x200}, {"MFT_SEPARATOR", 0x800}, {"MFT_RIGHTORDER", 0x2000},
        {"MFT_RIGHTJUSTIFY", 0x4000}, {"MFS_GRAYED", 3}, {"MFS_DISABLED", 3}, {"MFS_CHECKED", 8},
        {"MFS_HILITE", 0x80}, {"MFS_ENABLED", 0}, {"MFS_UNCHECKED", 0}, {"MFS_UNHILITE", 0}, {"MFS_DEFAULT", 0x1000},
        // dialog results and the anonymous control id
        {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5}, {"IDYES", 6},
        {"IDNO", 7}, {"IDCLOSE", 8}, {"IDHELP", 9}, {"IDTRYAGAIN", 10}, {"IDCONTINUE", 11}, {"IDC_STATIC", -1},
        // version block
        {"VS_FF_DEBUG", 1}, {"VS_FF_PRERELEASE", 2}, {"VS_FF_PATCHED", 4}, {"VS_FF_PRIVATEBUILD", 8},
        {"VS_FF_INFOINFERRED", 0x10}, {"VS_FF_SPECIALBUILD", 0x20}, {"VS_FFI_FILEFLAGSMASK", 0x3F},
        {"VOS_UNKNOWN", 0}, {"VOS_NT", 0x40000}, {"VOS__WINDOWS32", 4}, {"VOS_NT_WINDOWS32", 0x40004},
        {"VFT_UNKNOWN", 0}, {"VFT_APP", 1}, {"VFT_DLL", 2}, {"VFT2_UNKNOWN", 0},
        // virtual keys
        {"VK_BACK", 0x08}, {"VK_TAB", 0x09}, {"VK_CLEAR", 0x0C}, {"VK_RETURN", 0x0D}, {"VK_SHIFT", 0x10},
        {"VK_CONTROL", 0x11}, {"VK_MENU", 0x12}, {"VK_PAUSE", 0x13}, {"VK_CAPITAL", 0x14}, {"VK_ESCAPE", 0x1B},
        {"VK_SPACE", 0x20}, {"VK_PRIOR", 0x21}, {"VK_NEXT", 0x22}, {"VK_END", 0x23}, {"VK_HOME", 0x24},
        {"VK_LEFT", 0x25}, {"VK_UP", 0x26}, {"VK_RIGHT", 0x27}, {"VK_DOWN", 0x28}, {"VK_SNAPSHOT", 0x2C},
        {"VK_INSERT", 0x2D}, {"VK_DELETE", 0x2E}, {"VK_HELP", 0x2F}, {"VK_APPS", 0x5D},
        {"VK_MULTIPLY", 0x6A}, {"VK_ADD", 0x6B}, {"VK_SEPARATOR", 0x6C}, {"VK_SUBTRACT", 0x6D},
        {"VK_DECIMAL", 0x6E}, {"VK_DIVIDE", 0x6F}, {"VK_NUMLOCK", 0x90}, {"VK_SCROLL", 0x91},
        {"VK_OEM_1", 0xBA}, {"VK_OEM_PLUS", 0xBB}, {"VK_OEM_COMMA", 0xBC}, {"VK_OEM_MINUS", 0xBD},
        {"VK_OEM_PERIOD", 0xBE}, {"VK_OEM_2", 0xBF}, {"VK_OEM_3", 0xC0}, {"VK_OEM_4", 0xDB},
        {"VK_OEM_5", 0xDC}, {"VK_OEM_6", 0xDD}, {"VK_OEM_7", 0xDE},
    };
    return names;
}

// Computes the two regular families of key names that the table leaves out: VK_F1 to VK_F24 and
// VK_NUMPAD0 to VK_NUMPAD9. The separate found flag lets the caller tell an unknown name from a
// key value.
int64_t BuiltinVk(const std::string& name, bool* found) {
    *found = true;
    if (name.size() >= 4 && name.compare(0, 4, "VK_F") == 0 && name.size() <= 6) {
        const int n = std::atoi(name.c_str() + 4);
        // VK_F5 gives 0x70 + 5 - 1 = 0x74. A number outside 1 to 24, or a tail that is no number
        // and reads as 0, falls through to the not-found result.
        if (n >= 1 && n <= 24) return 0x70 + n - 1;
    }
    if (name.size() == 10 && name.compare(0, 9, "VK_NUMPAD") == 0 && name[9] >= '0' && name[9] <= '9')
        return 0x60 + (name[9] - '0');
    *found = false;
    return 0;
}

// ---- Tokens ---------------------------------------------------------------------------------
enum class Tok { Ident, Number, String, Punct, End };

// The kind decides which field holds the content: text for Ident and Punct, number for Number, str
// for String. The others keep their defaults, and End is what Peek hands out past the last token.
struct Token {
    Tok kind = Tok::End;
    std::string text;     // identifier or punctuation
    int64_t number = 0;
    std::u32string str;   // decoded string
    Where at;
};

// Turns a run of script bytes into code points and stops the program on a wrong lead byte or a
// missing continuation byte. The lead byte gives the number of bytes that follow, and each of
// those adds six bits. The bytes C3 A9 give 3 * 64 + 0x29 = 0xE9.
std::u32string DecodeUtf8(const std::string& s, const Where& at) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            Fail(at, "the script is not UTF-8");
        }
        // The last continuation byte sits at i + extra, so that index must lie inside the string
        // before the loop below reads it. With two bytes left and a lead byte that wants two more,
        // 0 + 2 >= 2 fails here. A plain ASCII byte has extra 0 and always passes.
        if (i + extra >= s.size() + (extra ? 0 : 1) && extra) Fail(at, "the script is not UTF-8");
        for (int k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) Fail(at, "the script is not UTF-8");
            cp = (cp << 6) | (d & 0x3F);
        }
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

// Reads the script and the files it includes into one flat token list, and collects macros and
// file dependencies on the way. The tokens are stored as written, with no macros replaced. The
// caller runs Expand over them once ReadFile has returned, and hands the result to the Parser.
class Lexer {
public:
    std::vector<Token> tokens;
    // Macro bodies are kept as unexpanded tokens and resolved at each use, so a body may name a
    // macro that is defined later. An object macro without a body has an empty list: it counts as
    // defined and vanishes when expanded.
    std::map<std::string, std::vector<Token>> macros;
    // Holds the files opened here and, through the pointer that the Parser receives, the picture
    // and data files too. As a set it lists each path once, in sorted order, for the depfile.
    std::set<std::string> dependencies;
    std::vector<std::string> includeDirs;

    // Called by main for the script and again by Process for each #include that is found, so
    // nested files add to the same tokens and macros in reading order. The from position is the
    // place that asked for the file, which is where an open error is reported.
    void ReadFile(const std::string& path, const Where& from) {
        std::ifstream in(path, std::ios::binary);
        if (!in) Fail(from, "cannot open " + path);
        dependencies.insert(path);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        // A UTF-8 byte order mark would otherwise become three stray punctuation tokens in front
        // of the first statement, or hide a '#' directive on the first line.
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        // The ending of the file's own name decides this, not how it was included. A .h or .hpp
        // file therefore gives macros and no tokens, while an included .rc file adds its resources
        // to the script.
        const bool header = EndsWith(path, ".h") || EndsWith(path, ".hpp");
        Process(StripComments(text), path, header);
    }

    static bool EndsWith(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

private:
    // Keeps line breaks so line numbers stay right.
    static std::string StripComments(const std::string& t) {
        std::string out;
        out.reserve(t.size());
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '"') {
                out += t[i++];
                // A string stops at the end of its line even without a closing quote. The effect
                // of an unpaired quote is thus limited to one line, and comments further down are
                // still recognised.
                while (i < t.size() && t[i] != '\n') {
                    // A backslash is copied together with the character after it, so \" does not
                    // close the string.
                    if (t[i] == '\\' && i + 1 < t.size()) {
                        out += t[i++];
                    } else if (t[i] == '"') {
                        // A doubled quote stands for one quote inside the string. Both characters
                        // are copied and the scan goes on within the same string.
                        if (i + 1 < t.size() && t[i + 1] == '"') {
                            out += t[i++];
                        } else {
                            break;
                        }
                    }
                    out += t[i++];
                }
                if (i < t.size()) out += t[i];
            } else if (t.compare(i, 2, "//") == 0) {
                while (i < t.size() && t[i] != '\n') ++i;
                if (i < t.size()) out += '\n';
            } else if (t.compare(i, 2, "/*") == 0) {
                i += 2;
                while (i < t.size() && t.compare(i, 2, "*/") != 0) {
                    if (t[i] == '\n') out += '\n';
                    ++i;
                }
                // Steps over the '*'; the loop's own increment then steps over the '/'. If the
                // comment is never closed, i is already at the end and the loop simply stops.
                ++i;
                out += ' ';
            } else {
                out += t[i];
            }
        }
        return out;
    }

    static std::string Trim(const std::string& s) {
        size_t a = s.find_first_not_of(" \t\r");
        if (a == std::string::npos) return "";
        size_t b = s.find_last_not_of(" \t\r");
        return s.substr(a, b - a + 1);
    }

    // A file in the root directory gives an empty string, so that joining it with "/" and a name
    // still gives a correct absolute path. A path without a slash gives the current directory.
    static std::string DirOf(const std::string& path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }

    // Decides #if and #elif. Leading '!' signs are peeled off and counted first. What remains is
    // either "defined", with or without parentheses, or text that is tokenized and macro-expanded,
    // where a leading non-zero number means true. A name that is not a macro stays an identifier
    // and so counts as false.
    bool EvalCondition(const std::string& expr, const Where& at) {
        std::string e = Trim(expr);
        bool negate = false;
        while (!e.empty() && e[0] == '!') {
            negate = !negate;
            e = Trim(e.substr(1));
        }
        bool value;
        if (e.compare(0, 7, "defined") == 0) {
            std::string name = Trim(e.substr(7));
            // For "(FOO)" the closing bracket is at index 4, so substr(1, 3) yields FOO.
            if (!name.empty() && name.front() == '(') name = Trim(name.substr(1, name.find(')') - 1));
            value = macros.count(name) > 0;
        } else {
            std::vector<Token> toks;
            Tokenize(e, at, &toks);
            Expand(&toks, 0);
            value = !toks.empty() && toks[0].kind == Tok::Number && toks[0].number != 0;
        }
        return negate ? !value : value;
    }

    // Runs the preprocessor over one file, line by line. Directives change the macros, the stack
    // of conditions or, through ReadFile, the token list. Other lines are tokenized if they are
    // active and the file is no header. The condition stack belongs to this call, so an #if must
    // be closed in the file that opened it.
    void Process(const std::string& text, const std::string& path, bool header) {
        std::istringstream lines(text);
        std::string line;
        Where at{path, 0};
        // Each level: (this branch active, some branch was taken, enclosing active).
        struct Level {
            bool active;
            bool taken;
            bool outer;
        };
        // The innermost condition is at the back. Its active flag already includes the state of
        // the levels around it, so testing the last level is enough.
        std::vector<Level> levels;
        auto active = [&] { return levels.empty() || levels.back().active; };
        while (std::getline(lines, line)) {
            ++at.line;
            const std::string t = Trim(line);
            if (!t.empty() && t[0] == '#') {
                std::string rest = Trim(t.substr(1));
                // The '(' counts as a separator so that "#if(FOO)" splits into the word "if" and
                // the argument "(FOO)".
                const size_t sp = rest.find_first_of(" \t(");
                const std::string word = rest.substr(0, sp);
                const std::string arg = sp == std::string::npos ? "" : Trim(rest.substr(sp));
                if (word == "ifdef" || word == "ifndef" || word == "if") {
                    const bool outer = active();
                    bool cond = false;
                    // Inside a skipped region the condition is not evaluated. The level is still
                    // pushed, since its #endif has to pop something, and with outer false none of
                    // its branches can become active.
                    if (outer) {
                        if (word == "if")
                            cond = EvalCondition(arg, at);
                        else
                            cond = (macros.count(arg) > 0) == (word == "ifdef");
                    }
                    levels.push_back(Level{outer && cond, cond, outer});
                } else if (word == "elif") {
                    if (levels.empty()) Fail(at, "#elif without #if");
                    Level& l = levels.back();
                    // Evaluated only while no earlier branch was taken. With A and B both true,
                    // "#if A ... #elif B" keeps the first part alone, because taken is already set
                    // when B is reached.
                    const bool cond = l.outer && !l.taken && EvalCondition(arg, at);
                    l.active = cond;
                    l.taken = l.taken || cond;
                } else if (word == "else") {
                    if (levels.empty()) Fail(at, "#else without #if");
                    Level& l = levels.back();
                    l.active = l.outer && !l.taken;
                    l.taken = true;
                } else if (word == "endif") {
                    if (levels.empty()) Fail(at, "#endif without #if");
                    levels.pop_back();
                } else if (!active()) {
                    // In a skipped region the remaining directives are dropped unread: no macro
                    // changes, no file is included, and neither #error nor an unknown word stops
                    // the run. The conditional directives are handled above this test because
                    // nesting must be tracked even there.
                    continue;
                } else if (word == "define") {
                    const size_t end = arg.find_first_of(" \t(");
                    const std::string name = arg.substr(0, end);
                    // A parenthesis directly after the name marks a macro with parameters.
                    // "#define ROW(n) ..." is passed over, while "#define ROW (5)" has a blank
                    // first and gets the body ( 5 ).
                    if (end != std::string::npos && arg[end] == '(') continue;  // function-like: not ours
                    std::vector<Token> body;
                    if (end != std::string::npos) Tokenize(arg.substr(end), at, &body);
                    // A repeated #define replaces the earlier body without complaint, so reading
                    // the same header twice leaves the same macros.
                    macros[name] = body;
                } else if (word == "undef") {
                    macros.erase(arg);
                } else if (word == "include") {
                    if (arg.size() < 2) Fail(at, "bad #include");
                    const bool system = arg[0] == '<';
                    // Takes the text between the delimiters: in "ids.h" with its quotes the
                    // closing quote is at index 6, so substr(1, 5) gives ids.h.
                    const std::string name = arg.substr(1, arg.find(system ? '>' : '"', 1) - 1);
                    std::vector<std::string> candidates;
                    // A quoted name is searched first beside the file that includes it, then in
                    // the -I directories in command line order. A name in angle brackets is
                    // searched in the -I directories alone. The first file that opens wins.
                    if (!system) candidates.push_back(DirOf(path) + "/" + name);
                    for (const auto& d : includeDirs) candidates.push_back(d + "/" + name);
                    bool done = false;
                    for (const auto& c : candidates) {
                        std::ifstream probe(c);
                        if (probe) {
                            ReadFile(c, at);
                            done = true;
                            break;
                        }
                    }
                    // System headers (windows.h and the like) only carry names
                    // that are built in here.
                    if (!done && !system) Fail(at, "cannot find " + name);
                } else if (word == "pragma" || word == "error" || word == "line" || word.empty()) {
                    if (word == "error") Fail(at, "#error " + arg);
                } else {
                    Fail(at, "unknown directive #" + word);
                }
                continue;
            }
            // Text in a header is discarded before it is tokenized, so C++ declarations there
            // cannot cause errors. The #define lines were handled above and have taken effect.
            if (!active() || header) continue;
            Tokenize(line, at, &tokens);
        }
        // The position reported is the end of the file, as the opening directive's place is not
        // kept.
        if (!levels.empty()) Fail(at, "#if without #endif");
    }

public:
    // Splits one line into tokens and appends them to the list. It holds no state between calls,
    // so a token, a string included, cannot run over the end of a line. It serves script lines,
    // macro bodies and #if expressions alike.
    static void Tokenize(const std::string& s, const Where& at, std::vector<Token>* out) {
        size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            Token tok;
            tok.at = at;
            // The L prefix is accepted and dropped, as all strings are decoded to code points
            // anyway. It has to be tested before the identifier branch, which would read the L as
            // a name.
            const bool wide = (c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"';
            if (c == '"' || wide) {
                if (wide) ++i;
                ++i;
                std::string raw;
                std::u32string value;
                // Plain characters are collected as raw bytes and decoded in one go, because a
                // UTF-8 character spans several bytes. Escapes are added to value as finished code
                // points, so the bytes in front of them must be flushed first to keep the order.
                auto flush = [&] {
                    const std::u32string d = DecodeUtf8(raw, at);
                    value += d;
                    raw.clear();
                };
                for (;;) {
                    if (i >= s.size()) Fail(at, "unterminated string");
                    const char d = s[i];
                    if (d == '"') {
                        if (i + 1 < s.size() && s[i + 1] == '"') {
                            raw += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (d == '\\' && i + 1 < s.size()) {
                        flush();
                        const char e = s[i + 1];
                        i += 2;
                        switch (e) {
                            case 'n': value += U'\n'; break;
                            case 't': value += U'\t'; break;
                            case 'r': value += U'\r'; break;
                            case 'a': value += U'\a'; break;
                            case 'b': value += U'\b'; break;
                            case 'f': value += U'\f'; break;
                            case 'v': value += U'\v'; break;
                            case '\\': value += U'\\'; break;
                            case '"': value += U'"'; break;
                            case '\'': value += U'\''; break;
                            case 'x':
                            case 'X': {
                                char32_t v = 0;
                                int n = 0;
                                // Takes at most four hex digits, so \x41 gives 4 * 16 + 1 = 65 and
                                // a fifth digit is ordinary text again.
                                while (i < s.size() && n < 4 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                                    const char h = s[i++];
                                    v = v * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                                    ++n;
                                }
                                value += v;
                                break;
                            }
                            default:
                                // An octal escape has one to three digits, the first of which is
                                // already in e. \101 gives ((1 * 8) + 0) * 8 + 1 = 65, and \0 puts
                                // a zero character into the string.
                                if (e >= '0' && e <= '7') {
                                    char32_t v = static_cast<char32_t>(e - '0');
                                    int n = 1;
                                    while (i < s.size() && n < 3 && s[i] >= '0' && s[i] <= '7') {
                                        v = v * 8 + static_cast<char32_t>(s[i++] - '0');
                                        ++n;
                                    }
                                    value += v;
                                } else {
                                    value += static_cast<char32_t>(static_cast<unsigned char>(e));
                                }
                        }
                        continue;
                    }
                    raw += d;
                    ++i;
                }
                flush();
                tok.kind = Tok::String;
                tok.str = value;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                size_t end = i;
                int64_t v = 0;
                // Hex needs the 0x prefix. Everything else is read as decimal, also with a leading
                // zero, so 010 is ten. A minus sign is not part of the number; it comes as
                // punctuation and the parser applies it.
                if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                    end = i + 2;
                    while (end < s.size() && std::isxdigit(static_cast<unsigned char>(s[end]))) {
                        const char h = s[end++];
                        v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
                    }
                } else {
                    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) v = v * 10 + (s[end++] - '0');
                }
                while (end < s.size() && (s[end] == 'L' || s[end] == 'l' || s[end] == 'U' || s[end] == 'u')) ++end;
                // Suffixes such as L and U were skipped above and leave no trace in the token.
                tok.kind = Tok::Number;
                tok.number = v;
                i = end;
            } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t end = i;
                while (end < s.size() && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_')) ++end;
                tok.kind = Tok::Ident;
                tok.text = s.substr(i, end - i);
                i = end;
            } else {
                // Each remaining character becomes a token of its own, so the parser compares
                // punctuation by its single character and there are no operators of two
                // characters.
                tok.kind = Tok::Punct;
                tok.text = std::string(1, c);
                ++i;
            }
            out->push_back(tok);
        }
    }

    // Replaces macro names with their bodies, and the names inside those bodies in turn, then
    // swaps the result into the given list. Strings, numbers and punctuation pass through
    // unchanged, so a macro name inside quotes is safe from replacement.
    void Expand(std::vector<Token>* toks, int depth) const {
        // Ends the recursion for macros that refer to themselves: with "#define A A" the name is
        // left in place once the limit is passed.
        if (depth > 32) return;
        std::vector<Token> out;
        for (const Token& t : *toks) {
            auto it = t.kind == Tok::Ident ? macros.find(t.text) : macros.end();
            if (it == macros.end()) {
                out.push_back(t);
                continue;
            }
            std::vector<Token> body = it->second;
            // Gives the copied tokens the place where the macro is used, so that an error points
            // into the script and not at the #define in a header.
            for (Token& b : body) b.at = t.at;
            Expand(&body, depth + 1);
            out.insert(out.end(), body.begin(), body.end());
        }
        *toks = std::move(out);
    }
};

// ---- Resources -----------------------------------------------------------------------------------
struct Name {
    // Either a number in id or a name in text, as the flag says. Emit writes the unused half as
    // nullptr or 0.
    bool isNumber = true;
    int id = 0;
    std::u32string text;
};

// One control of a dialog template. ParseControl fills it from any of the control statements, so
// the short forms such as LTEXT and the general CONTROL end up in the same shape.
struct DialogItem {
    uint32_t style = 0, exStyle = 0, helpId = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    int64_t id = 0;
    std::u32string cls;
    // When set, the script gave a number in place of the text, as an ICON control does to name its
    // picture. Emit then writes nullptr for the text and the low 16 bits of textId.
    bool textIsId = false;
    std::u32string text;
    int textId = 0;
};

struct Dialog {
    uint32_t style = 0, exStyle = 0, helpId = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    Name menu;
    bool hasMenu = false;
    std::u32string cls, caption, face;
    // These flags separate a statement that was left out from one with an empty string. A missing
    // class or font is emitted as nullptr, whereas a missing caption simply becomes an empty
    // string.
    bool hasClass = false, hasFont = false;
    int pointSize = 0, weight = 0, italic = 0, charset = 1;
    std::vector<DialogItem> items;
};

// Menus are stored as a flat list in script order. A popup comes directly before its children,
// whose depth is one greater, and that order together with the depth is all that describes the
// tree.
struct MenuItem {
    int depth = 0;
    bool popup = false;
    uint32_t type = 0, state = 0, id = 0, helpId = 0;
    std::u32string text;
};

struct Accel {
    int fVirt = 0, key = 0, cmd = 0;
};

struct Image {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    // One value per pixel, alpha in the top byte, row by row from the top. ReadImage makes sure
    // that there are exactly width * height of them.
    std::vector<uint32_t> argb;
};

struct Version {
    // Follows the layout of the platform's VS_FIXEDFILEINFO. ParseVersion fills slots 2 to 10; the
    // first two are fixed here and the last two stay zero.
    uint32_t fixed[13] = {0xFEEF04BD, 0x00010000};
    std::vector<std::pair<std::u32string, std::u32string>> strings;
};

// Holds room for all kinds of resources, of which type selects the part that is filled. Emit
// switches on the same number, so a new kind needs a constant, a branch in Statement and a case
// there.
struct Resource {
    int type = 0;
    Name name;
    Dialog dialog;
    std::vector<MenuItem> menu;
    std::vector<Accel> accels;
    Image image;
    Version version;
    std::u32string string;
    std::vector<unsigned char> bytes;
};

// These are the platform's own resource type numbers (RT_CURSOR, RT_ICON and so on), since they
// are written into the generated table as they are.
constexpr int kCursor = 1, kIcon = 3, kMenu = 4, kDialog = 5, kString = 6, kAccel = 9, kRcdata = 10, kVersion = 16;

// ---- Parser ---------------------------------------------------------------------------------------
class Parser {
public:
    // Takes tokens whose macros are already expanded, so that IDs from headers arrive as numbers.
    // baseDir is where relative picture and data paths start. deps is not owned and must outlive
    // the parser; ReadPath adds to it.
    Parser(std::vector<Token> toks, std::string baseDir, std::set<std::string>* deps)
        : t_(std::move(toks)), base_(std::move(baseDir)), deps_(deps) {}

    std::vector<Resource> resources;

    void Run() {
        while (!AtEnd()) Statement();
    }

private:
    std::vector<Token> t_;
    size_t p_ = 0;
    std::string base_;
    std::set<std::string>* deps_;

    bool AtEnd() const { return p_ >= t_.size(); }
    // Past the end it returns a shared End token that carries the last real token's place, so
    // errors there still name a position. References to real tokens stay valid while parsing goes
    // on, because t_ is not changed after construction; callers rely on that when they keep one
    // across further reads.
    const Token& Peek(size_t ahead = 0) const {
        static Token end;
        if (p_ + ahead >= t_.size()) {
            end.at = t_.empty() ? Where{"?", 0} : t_.back().at;
            return end;
        }
        return t_[p_ + ahead];
    }
    // Use this where a token is required, as it stops the run at the end of the script. Optional
    // parts are tested with Peek, IsWord or Accept, which do not fail.
    const Token& Next() {
        const Token& t = Peek();
        if (AtEnd()) Fail(t.at, "unexpected end of script");
        ++p_;
        return t;
    }
    bool IsWord(const char* w, size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Tok::Ident && t.text == w;
    }
    bool IsPunct(char c, size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == Tok::Punct && t.text[0] == c;
    }
    bool Accept(char c) {
        if (!IsPunct(c)) return false;
        ++p_;
        return true;
    }
    void Expect(char c) {
        if (!Accept(c)) Fail(Peek().at, std::string("expected '") + c + "'");
    }
    // BEGIN and '{' mean the same, as do END and '}'. The two styles are not matched against each
    // other.
    bool AcceptBegin() {
        if (IsWord("BEGIN") || IsPunct('{')) {
            ++p_;
            return true;
        }
        return false;
    }
    bool AcceptEnd() {
        if (IsWord("END") || IsPunct('}')) {
            ++p_;
            return true;
        }
        return false;
    }
    void ExpectBegin() {
        if (!AcceptBegin()) Fail(Peek().at, "expected BEGIN");
    }

    // Values: (bits, bits removed by NOT).
    struct Value {
        int64_t v = 0;
        int64_t cleared = 0;
    };

    // Reads one operand: a number, a known name, a bracketed expression or a prefix operator with
    // its operand. A name that is neither built in nor a computed key is an error, so a misspelt
    // style cannot quietly become zero.
    Value Primary() {
        const Token& t = Next();
        if (t.kind == Tok::Number) return Value{t.number, 0};
        if (t.kind == Tok::Ident) {
            if (t.text == "NOT") {
                Value inner = Primary();
                // NOT sets no bits and records the ones to take away. Style needs them separately,
                // because they have to be removed from the control's defaults as well, not just
                // from what the script wrote.
                return Value{0, inner.v};
            }
            auto it = Builtins().find(t.text);
            if (it != Builtins().end()) return Value{it->second, 0};
            bool found = false;
            const int64_t vk = BuiltinVk(t.text, &found);
            if (found) return Value{vk, 0};
            Fail(t.at, "unknown name " + t.text);
        }
        if (t.kind == Tok::Punct) {
            if (t.text == "(") {
                // The whole value is passed on, so bits cleared by a NOT within the brackets are
                // still known outside them.
                Value v = Expression();
                Expect(')');
                return v;
            }
            if (t.text == "~") return Value{~Primary().v, 0};
            if (t.text == "-") return Value{-Primary().v, 0};
            if (t.text == "!") return Value{!Primary().v, 0};
        }
        Fail(t.at, "expected a number");
    }

    // Applies operators strictly from left to right, with no precedence: 1|2&2 is (1|2)&2 = 2.
    // Reading stops at the first token that is no operator, such as a comma or the next keyword,
    // and leaves it for the caller.
    Value Expression() {
        Value acc = Primary();
        for (;;) {
            if (Accept('|')) {
                Value r = Primary();
                acc.v |= r.v;
                acc.cleared |= r.cleared;
                // Takes the bits out of what has been gathered so far, so a plain Number also
                // honours NOT. The cleared list is kept besides, for Style.
                acc.v &= ~r.cleared;
            } else if (Accept('+')) {
                acc.v += Primary().v;
            } else if (IsPunct('-') && !IsPunct(',', 1)) {
                ++p_;
                acc.v -= Primary().v;
            } else if (Accept('&')) {
                acc.v &= Primary().v;
            } else if (IsWord("NOT")) {
                // "WS_CHILD NOT WS_VISIBLE" without a '|' is accepted too.
                Value r = Primary();
                acc.cleared |= r.cleared;
                acc.v &= ~r.cleared;
            } else {
                return acc;
            }
        }
    }

    int64_t Number() { return Expression().v; }

    // typeMask: the bits of the class's type field (the combo box's simple /
    // drop-down / drop-down list). A type the script names takes the place
    // of the default's; or-ed together, CBS_SIMPLE and CBS_DROPDOWN would
    // make a drop-down list.
    uint32_t Style(uint32_t defaults, uint32_t typeMask = 0) {
        Value v = Expression();
        // The combo box is the one statement with a mask. Its default type 1 is dropped when the
        // script names any type, so CBS_DROPDOWNLIST gives type 3 from the script alone. If the
        // script names just WS_VSCROLL, the default type stays.
        if (v.v & typeMask) defaults &= ~typeMask;
        // Cleared bits are removed last and so win over both sides, wherever the NOT stood. With
        // the defaults 0x50010000, "NOT WS_TABSTOP" leaves 0x50000000.
        return static_cast<uint32_t>((defaults | v.v) & ~v.cleared);
    }

    // Joins neighbouring literals into one, as C does, so long texts can be split over several
    // lines. A comma between them ends the string.
    std::u32string String() {
        const Token& t = Next();
        if (t.kind != Tok::String) Fail(t.at, "expected a string");
        std::u32string s = t.str;
        while (Peek().kind == Tok::String) s += Next().str;
        return s;
    }

    // Macros are already replaced here, so an identifier that is left and not built in is taken as
    // a resource name in text form. An ID whose header was not included therefore becomes a name
    // rather than an error. Built-in names and numbers are read as an expression.
    Name ReadName() {
        const Token& t = Peek();
        Name n;
        if (t.kind == Tok::String) {
            n.isNumber = false;
            n.text = String();
        } else if (t.kind == Tok::Ident && !Builtins().count(t.text)) {
            ++p_;
            n.isNumber = false;
            n.text = DecodeUtf8(t.text, t.at);
        } else {
            n.id = static_cast<int>(Number());
        }
        return n;
    }

    // Accepts the old memory keywords in any number and order and ignores them. It returns after a
    // full pass over the list that finds none.
    void SkipMemoryFlags() {
        static const char* flags[] = {"DISCARDABLE", "MOVEABLE", "PURE", "IMPURE", "PRELOAD", "LOADONCALL",
                                      "FIXED", "SHARED", "NONSHARED"};
        for (;;) {
            bool any = false;
            for (const char* f : flags)
                if (IsWord(f)) {
                    ++p_;
                    any = true;
                }
            if (!any) return;
        }
    }

    // Optional statements between a resource's header and its BEGIN that
    // apply to every type (LANGUAGE, CHARACTERISTICS, VERSION).
    bool CommonOption() {
        if (IsWord("LANGUAGE")) {
            // The values are read and dropped, so resources are not told apart by language. They
            // must still be numbers or known names, since Number stops on anything else.
            ++p_;
            Number();
            Expect(',');
            Number();
            return true;
        }
        if (IsWord("CHARACTERISTICS") || IsWord("VERSION")) {
            ++p_;
            Number();
            return true;
        }
        return false;
    }

    // Reads a file name and returns it ready for opening, relative to the script's directory
    // unless it starts with '/'. The path is added to the dependencies before anyone opens it, so
    // a change to a picture or data file triggers a new run.
    std::string ReadPath(const Where& at) {
        const std::u32string s = String();
        std::string path;
        for (char32_t c : s) {
            if (c >= 0x80) Fail(at, "file names must be ASCII");
            // Backslashes become slashes. The lexer has already handled escapes, so the script
            // must double a backslash in a path for one to arrive here.
            path += c == '\\' ? '/' : static_cast<char>(c);
        }
        if (!path.empty() && path[0] != '/') path = base_ + "/" + path;
        deps_->insert(path);
        return path;
    }

    // Parses one top-level statement and appends what it finds to resources. LANGUAGE and
    // STRINGTABLE have no name in front and are tested first, because ReadName would otherwise
    // take the keyword for a resource name. All others follow the pattern of name, type, body.
    void Statement() {
        if (IsWord("LANGUAGE")) {
            CommonOption();
            return;
        }
        if (IsWord("STRINGTABLE")) {
            ++p_;
            SkipMemoryFlags();
            while (CommonOption()) {
            }
            ExpectBegin();
            while (!AcceptEnd()) {
                // Each line of a string table becomes a resource of its own, named by the string's
                // number. The comma between number and text is optional.
                Resource r;
                r.type = kString;
                r.name.id = static_cast<int>(Number());
                Accept(',');
                r.string = String();
                resources.push_back(r);
            }
            return;
        }
        // A copy of the place where the statement starts, used for errors about files named later
        // in it.
        const Where at = Peek().at;
        Resource r;
        r.name = ReadName();
        const Token& type = Next();
        if (type.kind == Tok::Ident && (type.text == "DIALOG" || type.text == "DIALOGEX")) {
            r.type = kDialog;
            ParseDialog(&r.dialog, type.text == "DIALOGEX");
        } else if (type.kind == Tok::Ident && (type.text == "MENU" || type.text == "MENUEX")) {
            r.type = kMenu;
            SkipMemoryFlags();
            while (CommonOption()) {
            }
            ExpectBegin();
            ParseMenu(&r.menu, 0, type.text == "MENUEX");
        } else if (type.kind == Tok::Ident && type.text == "ACCELERATORS") {
            r.type = kAccel;
            ParseAccelerators(&r.accels);
        } else if (type.kind == Tok::Ident && (type.text == "ICON" || type.text == "CURSOR")) {
            r.type = type.text == "ICON" ? kIcon : kCursor;
            SkipMemoryFlags();
            ReadImage(ReadPath(at), &r.image, at);
        } else if (type.kind == Tok::Ident && type.text == "VERSIONINFO") {
            r.type = kVersion;
            ParseVersion(&r.version);
        } else if ((type.kind == Tok::Ident && type.text == "RCDATA") || type.kind == Tok::Number) {
            // A type given as a number is kept as it is, which is how user types get into the
            // table. RCDATA is the named form of type 10.
            r.type = type.kind == Tok::Number ? static_cast<int>(type.number) : kRcdata;
            SkipMemoryFlags();
            // A string straight after the type is a file name whose content is taken byte for
            // byte. Otherwise the data stands between BEGIN and END.
            if (Peek().kind == Tok::String) {
                const std::string path = ReadPath(at);
                std::ifstream in(path, std::ios::binary);
                if (!in) Fail(at, "cannot open " + path);
                r.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else {
                ExpectBegin();
                while (!AcceptEnd()) {
                    if (Peek().kind == Tok::String) {
                        // One byte per character, with no terminating zero added. A script that
                        // needs the zero writes \0.
                        for (char32_t c : String()) r.bytes.push_back(static_cast<unsigned char>(c));
                    } else {
                        const int64_t v = Number();
                        // A number gives two bytes, low byte first: 0x1234 is stored as 34 12.
                        // Higher bits are dropped.
                        r.bytes.push_back(static_cast<unsigned char>(v));
                        r.bytes.push_back(static_cast<unsigned char>(v >> 8));
                    }
                    Accept(',');
                }
            }
        } else {
            Fail(type.at, "unknown resource type " + type.text);
        }
        resources.push_back(r);
    }

    // Reads the position and size, then the optional statements in any order up to BEGIN, then the
    // controls. For DIALOGEX, ex also allows a help number after the size and at the end of most
    // controls. Style bits that follow from other statements are added after the loop, so their
    // order does not matter.
    void ParseDialog(Dialog* d, bool ex) {
        SkipMemoryFlags();
        d->x = static_cast<int>(Number());
        Expect(',');
        d->y = static_cast<int>(Number());
        Expect(',');
        d->cx = static_cast<int>(Number());
        Expect(',');
        d->cy = static_cast<int>(Number());
        if (ex && Accept(',')) d->helpId = static_cast<uint32_t>(Number());
        bool styled = false;
        // Holds if the script has no STYLE statement. A STYLE replaces it entirely instead of
        // adding to it.
        uint32_t style = 0x80880000u;  // WS_POPUP | WS_BORDER | WS_SYSMENU
        bool caption = false;
        for (;;) {
            if (CommonOption()) continue;
            if (IsWord("STYLE")) {
                ++p_;
                style = Style(0);
                styled = true;
            } else if (IsWord("EXSTYLE")) {
                ++p_;
                d->exStyle = Style(0);
            } else if (IsWord("CAPTION")) {
                ++p_;
                d->caption = String();
                caption = true;
            } else if (IsWord("CLASS")) {
                ++p_;
                d->cls = String();
                d->hasClass = true;
            } else if (IsWord("MENU")) {
                ++p_;
                d->menu = ReadName();
                d->hasMenu = true;
            } else if (IsWord("FONT")) {
                ++p_;
                d->hasFont = true;
                d->pointSize = static_cast<int>(Number());
                Expect(',');
                d->face = String();
                // The further font values are nested, so each can be given only if the one before
                // it is there. What is left out keeps the Dialog's defaults, such as charset 1.
                if (Accept(',')) {
                    d->weight = static_cast<int>(Number());
                    if (Accept(',')) {
                        d->italic = static_cast<int>(Number());
                        if (Accept(',')) d->charset = static_cast<int>(Number());
                    }
                }
            } else {
                break;
            }
        }
        (void)styled;
        // A caption text needs the title bar bits of WS_CAPTION, so they are added even when STYLE
        // does not name them.
        if (caption) style |= 0x00C00000u;
        if (d->hasFont) style |= 0x40u;  // DS_SETFONT
        d->style = style;
        ExpectBegin();
        while (!AcceptEnd()) d->items.push_back(ParseControl(ex));
    }

    // Reads one control statement. The three lambdas read the pieces that the statements share and
    // write straight into the item. The keyword is looked up in the table of short forms first;
    // ICON and CONTROL follow on their own because their parameters come in a different order.
    DialogItem ParseControl(bool ex) {
        const Token& kw = Next();
        if (kw.kind != Tok::Ident) Fail(kw.at, "expected a control statement");
        DialogItem it;
        const uint32_t base = 0x50000000u;  // WS_CHILD | WS_VISIBLE
        constexpr uint32_t kTab = 0x00010000u, kGroup = 0x00020000u, kBorder = 0x00800000u;
        // Reads the optional end of a statement: style, extended style and, in a DIALOGEX, a help
        // number. The defaults are stored first, so they hold when nothing follows; otherwise they
        // are the base on which Style adds and clears bits.
        auto tail = [&](uint32_t defaults, uint32_t typeMask) {
            it.style = base | defaults;
            if (Accept(',')) {
                it.style = Style(it.style, typeMask);
                if (Accept(',')) {
                    it.exStyle = Style(0);
                    if (ex && Accept(',')) it.helpId = static_cast<uint32_t>(Number());
                }
            }
        };
        auto rect = [&] {
            it.x = static_cast<int>(Number());
            Expect(',');
            it.y = static_cast<int>(Number());
            Expect(',');
            it.cx = static_cast<int>(Number());
            Expect(',');
            it.cy = static_cast<int>(Number());
        };
        auto text = [&] {
            if (Peek().kind == Tok::String) {
                it.text = String();
            } else {
                it.textIsId = true;
                it.textId = static_cast<int>(Number());
            }
            Expect(',');
        };
        struct Kind {
            const char* word;
            const char* cls;
            uint32_t style;
            bool hasText;
            // Left at zero, it makes Style or the script's bits with the defaults. It is needed
            // where the type is a number in a bit field rather than a set of flags.
            uint32_t typeMask = 0;
        };
        // The style is the class's type number plus the default bits. LTEXT ends up as 0x50000000
        // | 0x00020000 = 0x50020000. Radio buttons and group boxes get no tab stop by default, so
        // the script has to name it where it is wanted. The two classes without text start with
        // the id.
        static const Kind kinds[] = {
            {"LTEXT", "Static", 0x0 | kGroup, true},
            {"RTEXT", "Static", 0x2 | kGroup, true},
            {"CTEXT", "Static", 0x1 | kGroup, true},
            {"PUSHBUTTON", "Button", 0x0 | kTab, true},
            {"DEFPUSHBUTTON", "Button", 0x1 | kTab, true},
            {"CHECKBOX", "Button", 0x2 | kTab, true},
            {"AUTOCHECKBOX", "Button", 0x3 | kTab, true},
            {"RADIOBUTTON", "Button", 0x4, true},
            {"AUTORADIOBUTTON", "Button", 0x9, true},
            {"STATE3", "Button", 0x5 | kTab, true},
            {"AUTO3STATE", "Button", 0x6 | kTab, true},
            {"PUSHBOX", "Button", 0xA | kTab, true},
            {"GROUPBOX", "Button", 0x7, true},
            {"EDITTEXT", "Edit", 0x0 | kTab | kBorder, false},
            {"COMBOBOX", "ComboBox", 0x1 | kTab, false, 0x3},
            {"LISTBOX", "ListBox", 0x1 | kBorder, false},
            {"SCROLLBAR", "ScrollBar", 0x0, false},
        };
        for (const Kind& k : kinds) {
            if (kw.text != k.word) continue;
            it.cls = DecodeUtf8(k.cls, kw.at);
            if (k.hasText) text();
            it.id = Number();
            Expect(',');
            rect();
            tail(k.style, k.typeMask);
            return it;
        }
        if (kw.text == "ICON") {
            it.cls = U"Static";
            text();
            it.id = Number();
            Expect(',');
            it.x = static_cast<int>(Number());
            Expect(',');
            it.y = static_cast<int>(Number());
            // The size may be left out here and then stays 0 by 0. If a style follows, it is added
            // to SS_ICON and the visible child bits.
            uint32_t defaults = 0x3;  // SS_ICON
            it.style = base | defaults;
            if (Accept(',')) {
                it.cx = static_cast<int>(Number());
                Expect(',');
                it.cy = static_cast<int>(Number());
                if (Accept(',')) {
                    it.style = Style(it.style);
                    if (Accept(',')) it.exStyle = Style(0);
                }
            }
            return it;
        }
        if (kw.text == "CONTROL") {
            text();
            it.id = Number();
            Expect(',');
            // The class is either a quoted name, which is passed on unchecked, or one of the six
            // predefined words without quotes.
            if (Peek().kind == Tok::String) {
                it.cls = String();
            } else {
                const Token& c = Next();
                static const std::map<std::string, const char32_t*> classes = {
                    {"BUTTON", U"Button"}, {"EDIT", U"Edit"}, {"STATIC", U"Static"},
                    {"LISTBOX", U"ListBox"}, {"SCROLLBAR", U"ScrollBar"}, {"COMBOBOX", U"ComboBox"}};
                auto found = c.kind == Tok::Ident ? classes.find(c.text) : classes.end();
                if (found == classes.end()) Fail(c.at, "expected a class name");
                it.cls = found->second;
            }
            Expect(',');
            // In a CONTROL the style is required and stands before the rectangle, unlike in the
            // short forms. Nothing but WS_CHILD and WS_VISIBLE is preset, so tab stops, borders
            // and the button type must come from the script.
            it.style = Style(base);
            Expect(',');
            rect();
            if (Accept(',')) {
                it.exStyle = Style(0);
                if (ex && Accept(',')) it.helpId = static_cast<uint32_t>(Number());
            }
            return it;
        }
        Fail(kw.at, "unknown control statement " + kw.text);
    }

    // Collects the option words of a plain MENU, with or without commas between them. They set
    // bits in two fields: the state for checked, grayed and inactive, the type for column breaks
    // and right-justified help items. The first other word ends the list and is not consumed.
    void MenuOptions(MenuItem* m) {
        for (;;) {
            Accept(',');
            if (IsWord("CHECKED")) m->state |= 0x8;
            else if (IsWord("GRAYED")) m->state |= 0x1;
            else if (IsWord("INACTIVE")) m->state |= 0x2;
            else if (IsWord("MENUBARBREAK")) m->type |= 0x20;
            else if (IsWord("MENUBREAK")) m->type |= 0x40;
            else if (IsWord("HELP")) m->type |= 0x4000;
            else return;
            ++p_;
        }
    }

    // Reads one of the optional numbers of a MENUEX item. No comma means the list is over, and the
    // false result stops the caller's && chain. An empty field returns true and leaves the value
    // as it was: in "Open", 100,,3 the id is 100, the type stays 0 and the state is 3.
    bool OptionalNumber(uint32_t* out) {
        if (!Accept(',')) return false;
        if (IsPunct(',') || IsWord("BEGIN") || IsWord("END") || IsPunct('{')) return true;
        *out = static_cast<uint32_t>(Number());
        return true;
    }

    // Reads items up to the END that closes this level and consumes that END; the caller has
    // already consumed the BEGIN. All levels append to the same list, and the depth passed in
    // tells them apart.
    void ParseMenu(std::vector<MenuItem>* out, int depth, bool ex) {
        while (!AcceptEnd()) {
            MenuItem m;
            m.depth = depth;
            const Token& kw = Next();
            if (kw.kind == Tok::Ident && kw.text == "MENUITEM") {
                if (IsWord("SEPARATOR")) {
                    ++p_;
                    // This is MFT_SEPARATOR. The item has no text and keeps the id 0.
                    m.type = 0x800;
                    out->push_back(m);
                    continue;
                }
                m.text = String();
                if (ex) {
                    // The calls do their work inside the condition. The && chain reads id, type
                    // and state in turn and stops at the first one that is missing, so there is
                    // nothing left for the body to do.
                    if (OptionalNumber(&m.id) && OptionalNumber(&m.type) && OptionalNumber(&m.state)) {
                    }
                } else {
                    Expect(',');
                    m.id = static_cast<uint32_t>(Number());
                    MenuOptions(&m);
                }
                out->push_back(m);
            } else if (kw.kind == Tok::Ident && kw.text == "POPUP") {
                m.popup = true;
                m.text = String();
                if (ex) {
                    if (OptionalNumber(&m.id) && OptionalNumber(&m.type) && OptionalNumber(&m.state) &&
                        OptionalNumber(&m.helpId)) {
                    }
                } else {
                    MenuOptions(&m);
                }
                // The popup has to be stored before its children are read, since the list shows
                // who belongs to whom by order alone.
                out->push_back(m);
                ExpectBegin();
                ParseMenu(out, depth + 1, ex);
            } else {
                Fail(kw.at, "expected MENUITEM or POPUP");
            }
        }
    }

    // Reads lines of key, command and options. A quoted key can be turned into a number only after
    // the options are known, because VIRTKEY changes what the number means. The text is therefore
    // kept until the options have been read.
    void ParseAccelerators(std::vector<Accel>* out) {
        SkipMemoryFlags();
        while (CommonOption()) {
        }
        ExpectBegin();
        while (!AcceptEnd()) {
            Accel a;
            const Where at = Peek().at;
            std::u32string keyText;
            bool isText = Peek().kind == Tok::String;
            if (isText)
                keyText = String();
            else
                a.key = static_cast<int>(Number());
            Expect(',');
            a.cmd = static_cast<int>(Number());
            bool ascii = false;
            while (Accept(',')) {
                const Token& f = Next();
                if (f.kind != Tok::Ident) Fail(f.at, "expected an accelerator option");
                if (f.text == "VIRTKEY") a.fVirt |= 0x01;
                else if (f.text == "ASCII") ascii = true;
                else if (f.text == "NOINVERT") a.fVirt |= 0x02;
                else if (f.text == "SHIFT") a.fVirt |= 0x04;
                else if (f.text == "CONTROL") a.fVirt |= 0x08;
                else if (f.text == "ALT") a.fVirt |= 0x10;
                else Fail(f.at, "unknown accelerator option " + f.text);
            }
            (void)ascii;
            if (isText) {
                if (keyText.size() == 2 && keyText[0] == U'^') {
                    // A letter after ^ is raised to upper case, so "^c" and "^C" are the same key.
                    const char32_t c = keyText[1] >= U'a' && keyText[1] <= U'z' ? keyText[1] - 32 : keyText[1];
                    if (a.fVirt & 0x01) {
                        // With VIRTKEY the caret becomes the Ctrl flag next to the letter's key
                        // code: "^C" gives key 67 with bit 0x08 set.
                        a.key = static_cast<int>(c);
                        a.fVirt |= 0x08;
                    } else {
                        // Without VIRTKEY the key is compared as a character: "^C" gives 67 - 64 =
                        // 3.
                        a.key = static_cast<int>(c) - 64;  // the control character
                    }
                } else if (keyText.size() == 1) {
                    char32_t c = keyText[0];
                    // Virtual key codes of letters equal the upper case characters, so "a" becomes
                    // 65 here. Without VIRTKEY it stays 97 and means the lower case character.
                    if ((a.fVirt & 0x01) && c >= U'a' && c <= U'z') c -= 32;
                    a.key = static_cast<int>(c);
                } else {
                    Fail(at, "an accelerator key is one character or ^ and a letter");
                }
            }
            out->push_back(a);
        }
    }

    void ParseVersion(Version* v) {
        // Reads up to four comma-separated parts and packs them two by two into 32-bit halves;
        // missing parts are zero. FILEVERSION 1,2,3,4 gives 0x00010002 and 0x00030004.
        auto four = [&](uint32_t* ms, uint32_t* ls) {
            int64_t n[4] = {0, 0, 0, 0};
            n[0] = Number();
            for (int i = 1; i < 4 && Accept(','); ++i) n[i] = Number();
            *ms = static_cast<uint32_t>((n[0] << 16) | (n[1] & 0xFFFF));
            *ls = static_cast<uint32_t>((n[2] << 16) | (n[3] & 0xFFFF));
        };
        for (;;) {
            if (IsWord("FILEVERSION")) { ++p_; four(&v->fixed[2], &v->fixed[3]); }
            else if (IsWord("PRODUCTVERSION")) { ++p_; four(&v->fixed[4], &v->fixed[5]); }
            else if (IsWord("FILEFLAGSMASK")) { ++p_; v->fixed[6] = static_cast<uint32_t>(Number()); }
            else if (IsWord("FILEFLAGS")) { ++p_; v->fixed[7] = static_cast<uint32_t>(Number()); }
            else if (IsWord("FILEOS")) { ++p_; v->fixed[8] = static_cast<uint32_t>(Number()); }
            else if (IsWord("FILETYPE")) { ++p_; v->fixed[9] = static_cast<uint32_t>(Number()); }
            else if (IsWord("FILESUBTYPE")) { ++p_; v->fixed[10] = static_cast<uint32_t>(Number()); }
            else if (CommonOption()) {}
            else break;
        }
        ExpectBegin();
        // The body is read as if it were a block outside the string section. The flag turns true
        // once a StringFileInfo block is entered.
        VersionBlock(v, false);
    }

    // Reads the contents of one block up to its END and calls itself for the blocks inside it. The
    // strings flag is handed down, so the language blocks within StringFileInfo count as string
    // blocks too. Their values all go into one list, in script order.
    void VersionBlock(Version* v, bool strings) {
        while (!AcceptEnd()) {
            const Token& kw = Next();
            if (kw.kind == Tok::Ident && kw.text == "BLOCK") {
                const std::u32string name = String();
                ExpectBegin();
                VersionBlock(v, strings || name == U"StringFileInfo");
            } else if (kw.kind == Tok::Ident && kw.text == "VALUE") {
                const std::u32string key = String();
                std::u32string value;
                while (Accept(',')) {
                    if (Peek().kind == Tok::String)
                        value += String();
                    else
                        Number();  // the translation table's numbers
                }
                // Values outside the string section, such as the translation entry, are parsed to
                // keep the position right and then dropped.
                if (strings) v->strings.emplace_back(key, value);
            } else {
                Fail(kw.at, "expected BLOCK or VALUE");
            }
        }
    }

    // Reads a text picture in two phases: first the lines with size, hotspot and colours, then
    // exactly height rows of pixels. Any mistake stops the run with the picture's own name and
    // line. The picture given must be empty, as pixels are appended.
    static void ReadImage(const std::string& path, Image* img, const Where& at) {
        std::ifstream in(path);
        if (!in) Fail(at, "cannot open " + path);
        std::map<char, uint32_t> colours;
        std::string line;
        // Below zero while the heading is read, then the number of pixel rows read so far. It thus
        // serves as both the phase and the count.
        int row = -1;
        Where here{path, 0};
        bool inColours = false;
        while (std::getline(in, line)) {
            ++here.line;
            // Lets files with Windows line ends pass, since the carriage return would count as one
            // more pixel in a row.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (row >= 0) {
                if (row >= img->height) {
                    // Blank lines after the last row are allowed. Before that they count as rows
                    // and fail the width check.
                    if (line.find_first_not_of(" \t") == std::string::npos) continue;
                    Fail(here, "more rows than the size says");
                }
                if (static_cast<int>(line.size()) != img->width) Fail(here, "a row must have exactly the width's characters");
                for (char c : line) {
                    auto it = colours.find(c);
                    if (it == colours.end()) Fail(here, std::string("no colour for '") + c + "'");
                    img->argb.push_back(it->second);
                }
                ++row;
                continue;
            }
            std::istringstream ls(line);
            std::string word;
            if (!(ls >> word)) continue;
            // '#' starts a comment, except as a one-character colour key.
            if (word[0] == '#' && !(inColours && word.size() == 1)) continue;
            if (word == "size") {
                ls >> img->width >> img->height;
                // Both sides must lie between 1 and 256. A size that cannot be read leaves a zero
                // and is refused here as well, so a zero width later reliably means that no size
                // line was seen.
                if (img->width <= 0 || img->height <= 0 || img->width > 256 || img->height > 256)
                    Fail(here, "bad size");
            } else if (word == "hotspot") {
                ls >> img->hotX >> img->hotY;
            } else if (word == "colors" || word == "colours") {
                inColours = true;
            } else if (word == "pixels") {
                if (!img->width) Fail(here, "size must come before the pixels");
                row = 0;
            } else if (inColours && word.size() == 1) {
                std::string value;
                ls >> value;
                uint32_t argb = 0;
                if (value == "transparent") {
                    argb = 0;
                } else if (!value.empty() && value[0] == '#' && (value.size() == 7 || value.size() == 9)) {
                    argb = static_cast<uint32_t>(std::stoul(value.substr(1), nullptr, 16));
                    // Six digits carry no alpha, so the colour is made opaque: #FF0000 becomes
                    // 0xFFFF0000. With eight digits the first two are the alpha and are kept.
                    if (value.size() == 7) argb |= 0xFF000000u;
                } else {
                    Fail(here, "a colour is #RRGGBB, #AARRGGBB or transparent");
                }
                // A key that appears twice keeps the later colour.
                colours[word[0]] = argb;
            } else {
                Fail(here, "unknown line in picture");
            }
        }
        // Also catches a file without a pixels line, where row is still -1.
        if (row != img->height) Fail(here, "fewer rows than the size says");
    }
};

// ---- Output ------------------------------------------------------------------------------------------
std::string Wide(const std::u32string& s) {
    std::string out = "L\"";
    char buf[16];
    for (char32_t c : s) {
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            // '?' could start a trigraph in older dialects; harmless in C++20.
            out += static_cast<char>(c);
        } else if (c < 0x100) {
            // Always three octal digits, the most an octal escape can have, so a digit that
            // follows is not drawn into it. 0xE9 is written as \351, and a "1" after it stays a
            // separate character. A hex escape would have no such limit.
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(c));
            out += buf;
        } else {
            // The eight-digit form names the code point itself, such as \U000020AC, and leaves it
            // to the compiler to encode it for the width of wchar_t.
            std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

// Keeps a missing string apart from an empty one in the tables: nullptr against L"".
std::string WideOrNull(const std::u32string& s, bool present) { return present ? Wide(s) : "nullptr"; }

std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llXu", static_cast<unsigned long long>(v));
    return buf;
}

// Writes the whole source file in one pass. Each resource first prints its own constant tables,
// and its line for the final kEntries list is put aside, because that list takes the addresses of
// the tables and must follow them.
void Emit(std::ostream& o, const std::vector<Resource>& res, const std::string& name, const std::string& rcPath) {
    o << "// Generated by rc_compile from " << rcPath << "; edit the script, not this file.\n"
      << "#include \"platform/core/resources.h\"\n\nnamespace {\n\n";
    std::vector<std::string> entries;
    auto nameFields = [](const Name& n) {
        // Yields the two name columns of an entry: a 16-bit number with nullptr, or 0 with the
        // text. The mask brings negative ids into range, so -1 becomes 65535.
        return n.isNumber ? std::to_string(n.id & 0xFFFF) + ", nullptr" : "0, " + Wide(n.text);
    };
    for (size_t i = 0; i < res.size(); ++i) {
        const Resource& r = res[i];
        // The index in the list makes the table names unique, even when two resources share a name
        // or a type.
        const std::string tag = std::to_string(i);
        std::string data;
        switch (r.type) {
            // A string needs no table of its own; the literal goes straight into its entry.
            case kString: data = Wide(r.string); break;
            case kDialog: {
                const Dialog& d = r.dialog;
                // C++ has no arrays of length zero, so an empty list gets no array and is written
                // as nullptr with the count 0. Menus, accelerators and version strings do the
                // same.
                if (!d.items.empty()) {
                    o << "const PLT_ResDialogItem kItems" << tag << "[] = {\n";
                    for (const DialogItem& it : d.items)
                        o << "    {" << Hex(it.style) << ", " << Hex(it.exStyle) << ", " << it.helpId << ", " << it.x
                          << ", " << it.y << ", " << it.cx << ", " << it.cy << ", " << Hex(static_cast<uint32_t>(it.id))
                          << ", " << Wide(it.cls) << ", " << WideOrNull(it.text, !it.textIsId) << ", "
                          << (it.textIsId ? it.textId & 0xFFFF : 0) << "},\n";
                    o << "};\n";
                }
                // The fields are written by position, so their order must match the PLT_ResDialog
                // declaration. The menu takes two columns, name and number, of which at most one
                // is set.
                o << "const PLT_ResDialog kDialog" << tag << " = {" << Hex(d.style) << ", " << Hex(d.exStyle) << ", "
                  << d.helpId << ", " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", "
                  << (d.hasMenu && !d.menu.isNumber ? Wide(d.menu.text) : "nullptr") << ", "
                  << (d.hasMenu && d.menu.isNumber ? d.menu.id & 0xFFFF : 0) << ", " << WideOrNull(d.cls, d.hasClass)
                  << ", " << Wide(d.caption) << ", " << WideOrNull(d.face, d.hasFont) << ", " << d.pointSize << ", "
                  << d.weight << ", " << d.italic << ", " << d.charset << ", "
                  << (d.items.empty() ? "nullptr" : "kItems" + tag) << ", " << d.items.size() << "};\n\n";
                data = "&kDialog" + tag;
                break;
            }
            case kMenu: {
                if (!r.menu.empty()) {
                    o << "const PLT_ResMenuItem kMenuItems" << tag << "[] = {\n";
                    for (const MenuItem& m : r.menu)
                        o << "    {" << m.depth << ", " << (m.popup ? 1 : 0) << ", " << Hex(m.type) << ", "
                          << Hex(m.state) << ", " << m.id << "u, " << m.helpId << ", " << Wide(m.text) << "},\n";
                    o << "};\n";
                }
                o << "const PLT_ResMenu kMenu" << tag << " = {" << (r.menu.empty() ? "nullptr" : "kMenuItems" + tag)
                  << ", " << r.menu.size() << "};\n\n";
                data = "&kMenu" + tag;
                break;
            }
            case kAccel: {
                if (!r.accels.empty()) {
                    o << "const PLT_ResAccel kAccels" << tag << "[] = {\n";
                    for (const Accel& a : r.accels)
                        o << "    {" << Hex(static_cast<unsigned>(a.fVirt)) << ", " << (a.key & 0xFFFF) << ", "
                          << (a.cmd & 0xFFFF) << "},\n";
                    o << "};\n";
                }
                o << "const PLT_ResAccelTable kAccelTable" << tag << " = {"
                  << (r.accels.empty() ? "nullptr" : "kAccels" + tag) << ", " << r.accels.size() << "};\n\n";
                data = "&kAccelTable" + tag;
                break;
            }
            case kIcon:
            case kCursor: {
                o << "const DWORD kPixels" << tag << "[] = {";
                // The list is never empty, since ReadImage insists on at least one row and one
                // column.
                for (size_t k = 0; k < r.image.argb.size(); ++k) {
                    if (k % 8 == 0) o << "\n    ";
                    o << Hex(r.image.argb[k]) << ", ";
                }
                o << "\n};\nconst PLT_ResImage kImage" << tag << " = {" << r.image.width << ", " << r.image.height
                  << ", " << r.image.hotX << ", " << r.image.hotY << ", kPixels" << tag << "};\n\n";
                data = "&kImage" + tag;
                break;
            }
            case kVersion: {
                const Version& v = r.version;
                if (!v.strings.empty()) {
                    // Keys and values alternate in one array. The count written with it is that of
                    // the pairs, so the array holds twice as many pointers.
                    o << "const LPCWSTR kVersionStrings" << tag << "[] = {\n";
                    for (const auto& kv : v.strings) o << "    " << Wide(kv.first) << ", " << Wide(kv.second) << ",\n";
                    o << "};\n";
                }
                o << "const PLT_ResVersion kVersion" << tag << " = {{";
                for (int k = 0; k < 13; ++k) o << (k ? ", " : "") << Hex(v.fixed[k]);
                o << "}, " << (v.strings.empty() ? "nullptr" : "kVersionStrings" + tag) << ", " << v.strings.size()
                  << "};\n\n";
                data = "&kVersion" + tag;
                break;
            }
            default: {
                o << "const BYTE kBytes" << tag << "[] = {";
                for (size_t k = 0; k < r.bytes.size(); ++k) {
                    if (k % 16 == 0) o << "\n    ";
                    o << static_cast<unsigned>(r.bytes[k]) << ", ";
                }
                // Keeps the array valid when there is no data. The size written next to it is
                // still 0, so the filler byte is not counted.
                if (r.bytes.empty()) o << "0";
                o << "\n};\nconst PLT_ResData kData" << tag << " = {kBytes" << tag << ", " << r.bytes.size()
                  << "};\n\n";
                data = "&kData" + tag;
                break;
            }
        }
        entries.push_back("    {" + std::to_string(r.type) + ", " + nameFields(r.name) + ", " + data + "},");
    }
    // With no resources kEntries becomes a null pointer, under the same name and with a count of
    // 0, so that the registration code below compiles unchanged.
    if (entries.empty()) {
        o << "const PLT_ResEntry* const kEntries = nullptr;\nconstexpr size_t kCount = 0;\n\n";
    } else {
        o << "const PLT_ResEntry kEntries[] = {\n";
        for (const auto& e : entries) o << e << "\n";
        o << "};\nconstexpr size_t kCount = sizeof kEntries / sizeof kEntries[0];\n\n";
    }
    // The registration function passes the address of a static variable inside itself to find the
    // module it was linked into. The kRegistered constant calls it while the module's globals are
    // initialised. It comes after kEntries in the same source file, so the tables are there by
    // then.
    o << "}  // namespace\n\n"
      << "// Registers the tables under the module they are linked into; runs by\n"
      << "// itself when the module loads, and may be called again (no effect).\n"
      << "HINSTANCE PLT_RegisterResources_" << name << "() {\n"
      << "    static const int anchor = 0;\n"
      << "    HINSTANCE instance = PLT_ModuleFromAddress(&anchor);\n"
      << "    PLT_RegisterResources(instance, kEntries, kCount);\n"
      << "    return instance;\n"
      << "}\n\n"
      << "namespace {\n"
      << "const HINSTANCE kRegistered = PLT_RegisterResources_" << name << "();\n"
      << "}  // namespace\n";
}

// In a make rule a blank would end the file name and '#' would start a comment, so both get a
// backslash.
std::string Escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '$') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Checks the arguments, then runs the stages in a fixed order: read, expand, parse, generate,
// write. Wrong usage returns 2; errors in the input or in writing the source or header give 1.
int main(int argc, char** argv) {
    std::string name, out, header, depfile, script;
    std::vector<std::string> includes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Fetches the argument after an option and moves the loop's index past it, so it is not
        // taken for an option or the script itself.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rc_compile: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--name") name = value();
        else if (a == "--out") out = value();
        else if (a == "--header") header = value();
        else if (a == "--depfile") depfile = value();
        else if (a == "-I") includes.push_back(value());
        else if (a.compare(0, 2, "-I") == 0) includes.push_back(a.substr(2));
        else script = a;
    }
    if (name.empty() || out.empty() || script.empty()) {
        std::fprintf(stderr, "usage: rc_compile --name NAME --out FILE.cpp [--header FILE.h] [--depfile FILE.d] [-I DIR]... SCRIPT.rc\n");
        return 2;
    }
    // The name is appended to PLT_RegisterResources_ in the generated code, so it must consist of
    // letters, digits and underscores. A digit at the front is fine there because of the prefix.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            std::fprintf(stderr, "rc_compile: the name must be a C identifier\n");
            return 2;
        }
    Lexer lexer;
    lexer.includeDirs = includes;
    lexer.ReadFile(script, Where{script, 0});
    std::vector<Token> tokens = lexer.tokens;
    // Done once the whole script has been read, so a macro's last definition applies to all its
    // uses outside directives, including those above it. An #if, by contrast, sees the macros as
    // they stand at that point.
    lexer.Expand(&tokens, 0);
    const size_t slash = script.rfind('/');
    // The parser gets the lexer's own dependency set, so the pictures and data files it opens
    // reach the depfile along with the script and headers.
    Parser parser(tokens, slash == std::string::npos ? "." : script.substr(0, slash), &lexer.dependencies);
    parser.Run();

    // The source is built in memory, which allows the comparison with the existing file before
    // anything is overwritten.
    std::ostringstream code;
    Emit(code, parser.resources, name, script.substr(slash == std::string::npos ? 0 : slash + 1));
    // Unchanged output keeps its time stamp, so dependants do not rebuild.
    auto write = [](const std::string& path, const std::string& text) {
        // Both sides are handled in binary mode, so line ends are compared and written exactly as
        // generated. Equal content counts as success without opening the file for writing.
        std::ifstream old(path, std::ios::binary);
        if (old) {
            std::stringstream ss;
            ss << old.rdbuf();
            if (ss.str() == text) return true;
        }
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << text;
        return static_cast<bool>(f);
    };
    if (!write(out, code.str())) {
        std::fprintf(stderr, "rc_compile: cannot write %s\n", out.c_str());
        return 1;
    }
    // The header declares the registration function for code that wants to call it, for instance
    // to get the module handle.
    if (!header.empty()) {
        const std::string h = "// Generated by rc_compile.\n#pragma once\n#include \"platform/core/resources.h\"\n\n"
                              "HINSTANCE PLT_RegisterResources_" + name + "();\n";
        if (!write(header, h)) return 1;
    }
    // Writes a make rule that names the generated source as target and the collected files as its
    // prerequisites, one per continued line. It is rewritten on each successful run, without the
    // comparison used above.
    if (!depfile.empty()) {
        std::ostringstream d;
        d << Escape(out) << ":";
        for (const auto& dep : lexer.dependencies) d << " \\\n  " << Escape(dep);
        d << "\n";
        std::ofstream f(depfile, std::ios::binary | std::ios::trunc);
        f << d.str();
    }
    return 0;
}
