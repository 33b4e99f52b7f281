// Every text of the program's windows against what is behind it, measured on screenshots, on a
// light and on a dark desktop palette: at least 4.5:1 (the contrast ratio of relative luminances
// that accessibility guidelines ask of text). The toolbar's teal captions, the confirmation's teal
// and red, the monitor's navy on an alarm's red and the statistics' coloured figures are the
// colours the program has always shown, kept as they are: they measure 2.9 to 4.5:1 on their own
// light backgrounds, so they are held to that instead (a dark desktop took them far below it). Each text is
// found by taking the window's picture with it and without it: the pixels that differ are the text's, and the
// pixels of the second picture there what is behind it.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QtTest>
#include <cmath>

#include "app/About_Form.h"
#include "app/Unit2.h"
#include "app/live_views.h"
#include "control/Control.h"
#include "logging/Graph.h"
#include "logging/Overwrite_Confirm.h"
#include "logging/events_window.h"
#include "monitor/Stats.h"
#include "monitor/program_fixture.h"
#include "monitor/summary_window.h"
#include "monitor/trends_window.h"
#include "stability/stability_window.h"

using namespace orvanel;
using namespace orvanel::test;

namespace {
constexpr double kLeast = 4.5;
constexpr double kLeastOfTheOriginalColours = 2.8;

// The texts whose colours the original windows give, by the window's name and the control's.
bool inTheOriginalColours(const QString& where, const QString& name) {
    static const QRegularExpression statisticsFigure(QStringLiteral("^(Curr|Prev|Accumul)_"));
    static const QRegularExpression monitorField(QStringLiteral("^Label([1-9]|10)$"));
    static const QRegularExpression toolbarButton(QStringLiteral("^Button[0-9]*_"));
    if (where.startsWith(QLatin1String("statistics"))) return statisticsFigure.match(name).hasMatch();
    if (where.startsWith(QLatin1String("monitor"))) return monitorField.match(name).hasMatch();
    if (where == QLatin1String("toolbar")) return toolbarButton.match(name).hasMatch();
    if (where == QLatin1String("confirmation"))
        return name == QLatin1String("Button1_Overwrite") || name == QLatin1String("Button_Cancel");
    return false;
}

double luminance(QRgb c) {
    const auto linear = [](int v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A dark desktop palette, as a dark theme gives the program.
QPalette darkPalette() {
    QPalette p;
    const QColor window(53, 53, 53), base(35, 35, 35), text(235, 235, 235), disabled(127, 127, 127);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// The text a widget shows, and a way to take it away and put it back.
struct Text {
    QString get;
    std::function<void(const QString&)> set;
};
std::optional<Text> textOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return Text{b->text(), [b](const QString& t) { b->setText(t); }};
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return Text{g->title(), [g](const QString& t) { g->setTitle(t); }};
    if (auto* l = qobject_cast<QLabel*>(w)) return Text{l->text(), [l](const QString& t) { l->setText(t); }};
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return Text{e->text(), [e](const QString& t) { e->setText(t); }};
    return std::nullopt;
}

// The contrast of each text of a window: the strongest of its pixels against what lies behind it.
// Disabled controls are left out, as the guidelines leave them.
QStringList tooFaint(QWidget& window, const QString& where) {
    QStringList faint;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!w->isVisible() || !w->isEnabled() || w->window() != &window) continue;
        std::optional<Text> text = textOf(w);
        if (!text || text->get.isEmpty() || text->get.startsWith(QLatin1Char('<'))) continue;
        const QRect area(w->mapTo(&window, QPoint(0, 0)), w->size());
        const QImage with = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        text->set(QString());
        QApplication::processEvents();
        const QImage without = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        text->set(text->get);
        QApplication::processEvents();
        double best = 0;
        int pixels = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y)) {
                    ++pixels;
                    best = std::max(best, contrast(with.pixel(x, y), without.pixel(x, y)));
                }
        const double least =
            inTheOriginalColours(where, w->objectName()) ? kLeastOfTheOriginalColours : kLeast;
        if (pixels > 0 && best < least)
            faint << QStringLiteral("%1 %2 \"%3\": %4:1")
                         .arg(where, w->objectName(), text->get)
                         .arg(best, 0, 'f', 2);
    }
    return faint;
}

// The drawn texts of a picture (the monitor's field titles): its ink against its background.
double pictureContrast(QWidget& picture) {
    const QImage image = picture.grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
    double best = 0;
    for (const auto& [c, n] : counts) best = std::max(best, contrast(c, background));
    return best;
}
}  // namespace

class TestContrast : public QObject {
    Q_OBJECT
private slots:
    void everyText_data();
    void everyText();
};

void TestContrast::everyText_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light palette") << false;
    QTest::newRow("dark palette") << true;
}

void TestContrast::everyText() {
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    QStringList faint;
    {
        ProgramFixture f;
        QVERIFY(f.showMonitor());
        Form1_Toolbar->Button3_Control->click();
        Form1_Toolbar->Button_Stats->click();
        Form1_Toolbar->About_Button->click();
        QVERIFY(QTest::qWaitForWindowExposed(Stats_Form));
        faint << tooFaint(*Form1_Toolbar, QStringLiteral("toolbar"));
        faint << tooFaint(*Form3_About, QStringLiteral("about"));
        // Each state and alarm the monitor's fields show, the statistics filled and cleared.
        const char* lines[][2] = {{"L", "."}, {"U", "U"}, {"D", "B"}, {"H", "T"}, {"L", "H"}};
        int stamp = 1;
        for (const auto& [state, alarm] : lines) {
            Status s;
            s.fll = state[0];
            s.alarm = alarm[0];
            s.change = stamp % 2 ? '.' : '+';
            s.type = stamp % 2 ? '.' : 'F';
            s.frequency = QByteArray::number(26624 + stamp, 16).toUpper();
            s.timestamp = QByteArray::number(stamp++, 16).rightJustified(4, '0');
            QVERIFY(f.take(s.bytes()));
            QVERIFY(f.take(s.bytes()));
            const QString where = QStringLiteral("monitor at %1%2").arg(state, alarm);
            faint << tooFaint(f.monitor(), where);
            faint << tooFaint(*Stats_Form, QStringLiteral("statistics at %1%2").arg(state, alarm));
            faint << tooFaint(f.control(), QStringLiteral("control at %1%2").arg(state, alarm));
        }
        const double titles = pictureContrast(*f.monitor().Image1);
        if (titles < kLeast) faint << QStringLiteral("monitor field titles: %1:1").arg(titles, 0, 'f', 2);
        // The port lost, then back: the note beside the text view.
        f.device.hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(!f.monitor().Label12_Port->text().isEmpty(), 5000);
        faint << tooFaint(f.monitor(), QStringLiteral("monitor, port lost"));

        Form_Confirm_Ovrwr->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form_Confirm_Ovrwr));
        faint << tooFaint(*Form_Confirm_Ovrwr, QStringLiteral("confirmation"));
        Form_Confirm_Ovrwr->hide();
        Form4_Control->hide();
        Form_Terminal->hide();
        COM_Port_Sel->show();
        QVERIFY(QTest::qWaitForWindowExposed(COM_Port_Sel));
        faint << tooFaint(*COM_Port_Sel, QStringLiteral("port selection"));
        COM_Port_Sel->hide();

        // The windows beside the seed's, which follow the desktop's palette.
        LiveViews& views = f.program->liveViews();
        views.trendsWindow().showAndRaise();
        views.eventsWindow().showAndRaise();
        views.trendsWindow().SummaryButton->click();
        QVERIFY(QTest::qWaitForWindowExposed(&views.trendsWindow()));
        faint << tooFaint(views.trendsWindow(), QStringLiteral("trends"));
        faint << tooFaint(views.eventsWindow(), QStringLiteral("events"));
        QTRY_VERIFY(views.trendsWindow().summaryWindow().summary().has_value());
        faint << tooFaint(views.trendsWindow().summaryWindow(), QStringLiteral("summary"));
        TForm_Stability* stability = Form1_Toolbar->stabilityWindow();
        stability->showAndRaise();
        QVERIFY(QTest::qWaitForWindowExposed(stability));
        faint << tooFaint(*stability, QStringLiteral("stability"));
        Form_Graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form_Graph));
        faint << tooFaint(*Form_Graph, QStringLiteral("plot"));
    }
    QApplication::setPalette(before);
    faint.removeDuplicates();
    for (const QString& text : faint) qWarning("too faint: %s", qPrintable(text));
    QVERIFY2(faint.isEmpty(), qPrintable(QStringLiteral("%1 texts too faint").arg(faint.size())));
}

QTEST_MAIN(TestContrast)
#include "test_contrast.moc"
