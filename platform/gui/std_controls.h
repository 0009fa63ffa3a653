// What the standard controls share: the record behind each control window,
// the Qt widget it hosts, key replay through the window procedure chain,
// notifications, colours and fonts. Private to platform/gui (and its tests).
//
// A control is a platform window whose widget hosts one Qt widget filling
// the area inside its border. Keys the Qt widget receives are not handled
// there: they go to the host window and are posted as WM_KEYDOWN, so the
// program's loop, dialog navigation and subclass procedures see them first.
// When the message reaches the control's own procedure, the key is played
// back to the Qt widget (navigation keys) or the control acts itself
// (characters, clipboard messages), the way a Windows control does.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "platform/gui/qt_windows.h"
#include "platform/gui/winuser_ctl.h"

namespace plt_ctl {

// The colours the parent chose through WM_CTLCOLOR*.
struct Colors {
    bool set = false;          // the parent answered with a brush
    QColor text;
    QColor back;
    bool transparent = false;  // hollow brush: the parent's background shows
};

class Control : public QObject {
public:
    explicit Control(HWND h) : hwnd(h) {}
    ~Control() override;

    HWND hwnd;
    QPointer<QWidget> widget;  // the hosted Qt widget
    HFONT font = nullptr;      // as WM_SETFONT set it; NULL: the GUI font

    DWORD Style() const;
    int Id() const;
    HWND Parent() const;
    // WM_COMMAND with the code to the parent.
    void Notify(int code);
    QFont Font() const;

    // Makes the Qt widget while WM_CREATE is handled.
    virtual QWidget* Build(const CREATESTRUCTW& cs) = 0;
    // The control's own procedure; Common for what all share.
    virtual LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam) { return Common(msg, wParam, lParam); }
    LRESULT Common(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual UINT ColorMessage() const { return WM_CTLCOLORSTATIC; }
    virtual void ApplyColors(const Colors& c);
    virtual void ApplyFont(const QFont& f);
    // The widget that gets played-back keys.
    virtual QWidget* KeyWidget() const { return widget; }
    // The hosted widget's place in the host: inside the border, scroll bars
    // included (Qt draws those).
    virtual QRect InnerRect() const;
    // After the widget found its host window.
    virtual void Attached() {}
    // At the end of WM_CREATE, once the widget and its font are set.
    virtual void Created(const CREATESTRUCTW&) {}

    void Relayout();
    void AskColors(HDC dc);
    // Plays a key message back to the Qt widget.
    void ReplayKey(UINT msg, WPARAM vk, LPARAM lParam);
    void ReplayChar(wchar_t ch);
    // Sends a Qt event to a widget of ours past the key filter.
    static void Deliver(QWidget* target, QEvent* e);
    // The key filter and focus watch for a widget of this control.
    void Watch(QWidget* w);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

// Keeps a control and its host window alive while a Qt handler calls the
// program.
class Guard {
public:
    explicit Guard(Control* c);
    ~Guard();
    bool Alive() const;

private:
    std::shared_ptr<Control> keep_;
    std::unique_ptr<plt_gui::HandlerScope> scope_;
};

Control* ControlOf(HWND hwnd);
std::shared_ptr<Control> SharedOf(const Control* c);

// The class procedure of control type T.
using Maker = Control* (*)(HWND);
LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Maker make);
template <class T>
LRESULT CALLBACK ClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Dispatch(hwnd, msg, wParam, lParam, [](HWND h) -> Control* { return new T(h); });
}

// Helpers.
QString ToQ(const wchar_t* s);
QString ToQ(const std::wstring& s);
// Copies text into a caller's buffer of max characters (with the null); the
// number copied without the null.
int CopyOut(const QString& text, wchar_t* buffer, int max);
QColor ToQColor(COLORREF c);
Qt::KeyboardModifiers CurrentModifiers();
int QtKeyOf(int vk);
// Dialog base unit across, for tab stops given in dialog units.
int BaseUnitX(const QFont& f);
// Windows text comparison for sorting and searching (case-insensitive).
int CompareText(const QString& a, const QString& b);
bool StartsWithText(const QString& text, const QString& prefix);
// An item drawn by the parent: WM_DRAWITEM with a DC on an image.
QImage DrawItem(Control* c, UINT type, UINT itemID, UINT action, UINT state, QSize size, ULONG_PTR data,
                const QColor& fill);
// The state of the window scroll bars (std_scrollbar.cpp).
void WindowBarsCreated(HWND hwnd);
void WindowBarsGone(HWND hwnd);

// The classes, for registration (std_*.cpp).
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);

}  // namespace plt_ctl
