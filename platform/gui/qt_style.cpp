// The application's widget style: Fusion, with the extension buttons' icons
// of menu bars and tool bars loaded when one is first drawn.
//
// Every menu bar makes its extension button (the arrow shown when the menus
// do not fit) as the bar is made, and the button asks the style for its icon
// at once. Qt reads that icon through its image reader, which first loads
// every image plugin to ask whether it would read the file: the station's
// first window paid about a millisecond for it, for a button it shows only
// when its window is narrower than its menus. The icon asked for now is a
// stand-in that reads Fusion's own icon when it is first drawn or measured,
// so the button shows exactly what it showed before.
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleHints>

#include "platform/gui/qt_windows.h"

namespace plt_gui {

namespace {

class DeferredStandardIcon : public QIconEngine {
public:
    DeferredStandardIcon(QStyle* source, QStyle::StandardPixmap which) : source_(source), which_(which) {}

    QIconEngine* clone() const override {
        auto* copy = new DeferredStandardIcon(source_, which_);
        copy->real_ = real_;
        copy->loaded_ = loaded_;
        return copy;
    }
    QString key() const override { return QStringLiteral("plt_deferred_standard"); }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Real().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Real().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Real().availableSizes(mode, state);
    }
    bool isNull() override { return Real().isNull(); }

private:
    const QIcon& Real() {
        if (!loaded_) {
            loaded_ = true;
            if (source_) real_ = source_->standardIcon(which_);
        }
        return real_;
    }

    QPointer<QStyle> source_;
    QStyle::StandardPixmap which_;
    QIcon real_;
    bool loaded_ = false;
};

class ApplicationStyle : public QProxyStyle {
public:
    ApplicationStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        if ((which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton) && !option &&
            (!widget || !widget->isRightToLeft()))
            return QIcon(new DeferredStandardIcon(baseStyle(), which));
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

}  // namespace

QStyle* NewApplicationStyle() { return new ApplicationStyle; }

void SteadyCaretWithoutScreen() {
    // A flash time of zero is the platform's "no blink": edits show the caret
    // whenever they have the focus.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QGuiApplication::styleHints()->setCursorFlashTime(0);
}

QString StyleName(const QStyle* style) {
    if (!style) return QString();
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) return StyleName(proxy->baseStyle());
    return style->name();
}

}  // namespace plt_gui
