#include "platform/application.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMessageBox>
#include <QProxyStyle>
#include <QToolTip>

#include "platform/handler.h"
#include "platform/text_file.h"

namespace orvanel {

namespace {
bool g_hints = false;
bool g_terminationRequested = false;
bool g_sessionEnding = false;
int g_hideTime = 2500;

class HintStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return kHintDelayMs;
        if (hint == SH_ToolTip_FallAsleepDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// Tool tips are the program's hints: suppressed while the switch is off, kept up for the hide time.
class HintFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return false;
        if (!g_hints) {
            QToolTip::hideText();
            return true;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->toolTip().isEmpty()) return false;
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), g_hideTime);
        return true;
    }
};
}  // namespace

void setHintsEnabled(bool on) {
    g_hints = on;
    if (!on) QToolTip::hideText();
}
bool hintsEnabled() {
    return g_hints;
}
void setHintHideTime(int milliseconds) {
    g_hideTime = milliseconds;
}
int hintHideTime() {
    return g_hideTime;
}

void requestTermination() {
    g_terminationRequested = true;
    // Every event loop ends, a modal one's too, and the windows are not asked to close first:
    // the toolbar's close query would save the settings a second time.
    QCoreApplication::exit(0);
}
bool terminationRequested() {
    return g_terminationRequested;
}
void resetTerminationRequest() {
    g_terminationRequested = false;
}

void setSessionEnding() {
    g_sessionEnding = true;
}
bool sessionEnding() {
    return g_sessionEnding;
}
void resetSessionEnding() {
    g_sessionEnding = false;
}

void showErrorBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, errorBoxText(message), QMessageBox::Ok);
    box.exec();
}

void setUpApplication(QApplication& app) {
    app.setApplicationName(kApplicationTitle);
    app.setQuitOnLastWindowClosed(false);  // the program ends through Quit or the toolbar's close
    app.setStyle(new HintStyle(app.style()->name()));
    app.installEventFilter(new HintFilter(&app));
    setErrorReporter(showErrorBox);
    ignoreWriteSignals();
}

}  // namespace orvanel
