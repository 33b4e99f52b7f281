/*
 * Runs a one-second timer whose ticks drive the session's receive cycle, and shows what that cycle
 * reads: the status line in a scrolling text view, and ten fields in labels below it. Data comes
 * back as signals of the session, connected in the constructor, so nothing here reads the port
 * itself. TerminalShow opens the port and starts timer and receiving; Terminal_Close stops both
 * without closing the port itself. A painted picture joins each text column to its label, and a
 * note reports a port that was lost or came back.
 */
#include "monitor/Terminal.h"

#include <QAbstractButton>
#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "device/TQCCom32.h"
#include "device/report_lines.h"
#include "platform/colors.h"
#include "platform/handler.h"
#include "platform/window_shell.h"
#include "readings/field_columns.h"
#include "readings/status_view.h"

namespace orvanel {

TForm_Terminal* Form_Terminal = nullptr;

namespace {

constexpr int kMemoLines = 100;

// One label under the text view, with left and width in window pixels. texts serves only to choose
// a font size and does not limit what is shown, so a new status word has to be added there too or
// it may not fit.
struct FieldLabel {
    int left;
    int width;
    const char* title1;
    const char* title2;
    const char* texts;  // what the label can show, "|" between them
    const char* hint;
};

// Indexed by field number: entry i belongs to field i of the session's signals and to the label
// with number i + 1. The order also has to run from left to right, as the leader lines rely on it.
const FieldLabel kFieldLabels[10] = {
    {1, 44, "FLL", "State", "Wait|Unlocked|Holdover|Disabled|Locked",
     "This field provides real-time status of the FLL. The following states may be displayed: Locked, "
     "Unlocked, Holdover, Disabled."},
    {48, 46, "Alarm", "Latch", "Wait|Unlocked|Holdover|BotRail|TopRail|None",
     "This field provides a latched status of the FLL alarms. Any occurrence of an alarm will stay latched "
     "in this field until the Alarm Clear command is issued. the following alarms may by displayed: "
     "Unlocked, Bottom Rail, Top Rail, Holdover expired."},
    {96, 32, "DAC", "Value", "Wait|16383",
     "This field displays the current DAC value setting the VCXO tuning voltage. Range is 14 bits (0 to "
     "16383)."},
    {140, 32, "Freq.", "Chg.", "Wait|Incr|Decr|Same|None",
     "This field indicates the direction of DAC adjustment (frequency change). The following types may be "
     "displayed: Incr, Decr, Same."},
    {182, 32, "Chg.", "Type", "Wait|Coarse|Fine|None",
     "This field indicates the size of DAC adjustment (frequency change). The following types may be "
     "displayed: Coarse, Fine."},
    {228, 32, "Sample", "Freq.", "Wait|65535",
     "This field displays the current sampled frequency. Nominal value is 26624, which indicates that, "
     "during the 16-second sampling window, the counter measured exactly 160 000 000 pulses (10MHz x "
     "16secs)."},
    {282, 32, "Sample", "Cntr", "Wait|65535",
     "This field displays the current 16-second averaging sample counter value. This value is compared to "
     "the Averaging Sample Size parameter."},
    {325, 32, "Freq.", "Diff.", "Wait|-32768",
     "This field displays the current accumulated frequency difference. This value is calculated by adding "
     "and substracting frequency offsets from the nominal 26624 at each sample."},
    {369, 32, "Time", "Stamp", "Wait|65535",
     "This field provides a sequential counter. The value of this counter is incremented once every 16 "
     "seconds. This value is provided for tracking/logging purpose and is not involved in FLL "
     "functionality."},
    {413, 38, "Holdvr", "Cntr", "Wait|255",
     "This field displays the holdover counter value. This counter increments once at each frequency sample "
     "whenever the FLL is in holdover state. This counter value is compared to the Holdover Counter Limit "
     "parameter."},
};

constexpr int kFieldLabelTop = 231;
constexpr int kPictureLeft = 8;
constexpr int kPictureTop = 167;

// The view shows one status line per row: a control character from a garbled line would break
// the row apart, so it shows as "?" there (the log keeps the bytes as they came).
QString viewText(const QByteArray& text36) {
    // Latin-1 gives one character per byte and the replacement is one for one, so the line keeps
    // its length and each field stays in its column. A 0x0D becomes a question mark; a space,
    // 0x20, is kept.
    QString text = QString::fromLatin1(text36);
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('?');
    return text;
}

// The field labels' font: the window's font, made smaller where the platform's face would not
// show every text that a label can hold within its fixed width. One size for all ten labels, so
// that equal words look equal side by side.
QFont fieldLabelFont(QFont font) {
    // The test accepts a size only if every text of every label fits. The two pixels taken off
    // leave a margin, so 16383 has to fit in 30 of the DAC label's 32 pixels.
    return fittedFont(font, [](const QFontMetrics& metrics) {
        for (const FieldLabel& field : kFieldLabels)
            for (const QString& text : QString::fromLatin1(field.texts).split(QLatin1Char('|')))
                if (metrics.horizontalAdvance(text) > field.width - 2) return false;
        return true;
    });
}

// White leaves the switch and shares the last return, so a value outside the enumeration also
// gives white. Without a default, a compiler can warn about a newly added colour that has no case.
QColor background(FieldColour colour) {
    switch (colour) {
        case FieldColour::Lime:
            return colors::clLime;
        case FieldColour::Red:
            return colors::clRed;
        case FieldColour::Fuchsia:
            return colors::clFuchsia;
        case FieldColour::Yellow:
            return colors::clYellow;
        case FieldColour::Aqua:
            return colors::clAqua;
        case FieldColour::White:
            break;
    }
    return colors::clWhite;
}

void showField(TLabel* label, const FieldShow& show) {
    label->setText(QString::fromLatin1(show.text));
    const QColor behind = background(show.colour);
    label->setColor(behind);
    label->setFontColor(colors::clNavy);
}

}  // namespace

// Makes the labels before connecting the session's signals, so that no slot meets a label that is
// not there yet. port may be null, and then the port note stays empty. Neither the timer nor
// receiving starts here; TerminalShow does that.
TForm_Terminal::TForm_Terminal(WindowShell& shell, TQCCom32* port, ReceiveSource& session, QWidget* parent)
    : TForm(parent), m_shell(shell), m_port(port), m_session(session) {
    setObjectName(QStringLiteral("Form_Terminal"));
    setPalette(seedPalette());  // its colours were made for it, on a dark desktop too
    setWindowTitle(QStringLiteral("Orvanel Monitor"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setClientSize(457, 246);
    setFont(uiFont(11));
    move(2, 80);

    Memo1 = new TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Received status lines"));
    // 8-pixel characters: the 36 columns span 288 pixels (a scalable face made to fit them).
    Memo1->setFont(fittedFont(fixedFont(14), [](const QFontMetrics& m) {
        return m.horizontalAdvance(QString(kStatusTextLength, QLatin1Char('0'))) <= 8 * kStatusTextLength;
    }));
    Memo1->setTabChangesFocus(true);
    Memo1->setToolTip(QStringLiteral("Shows received FLL status strings"));
    setPaletteColour(Memo1, QPalette::Base, colors::clNavy);
    setPaletteColour(Memo1, QPalette::Text, colors::clAqua);
    place(Memo1, 85, 5, 317, 161);
    Memo1->setLines(QStringList(kMemoLines, QString()));

    StaticText1 = new QLabel(QStringLiteral("Seconds Until Next Update:"), this);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setFont(uiFont(8));
    StaticText1->setAlignment(Qt::AlignCenter);
    StaticText1->setWordWrap(true);
    place(StaticText1, 6, 57, 72, 29);

    Gauge1 = new TGauge(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->ForeColor = colors::clGray;
    Gauge1->BackColor = colors::clSilver;
    Gauge1->setMaxValue(device_format::kSecondsAfterAdjustment);
    Gauge1->setProgress(device_format::kSecondsAfterAdjustment);
    place(Gauge1, 26, 88, 30, 30);

    Label11_Timer = new TLabel(QStringLiteral("Wait"), this);
    Label11_Timer->setObjectName(QStringLiteral("Label11_Timer"));
    Label11_Timer->setAlignment(Qt::AlignCenter);
    Label11_Timer->setTransparent();
    place(Label11_Timer, 22, 96, 37, 13);

    // drawFieldTitles reads the ten labels, which are made further down. That works because
    // painting waits until the window is shown; do not force a repaint before the loop has run.
    Image1 =
        new TPicture([this](QPainter& painter, const QSize& size) { drawFieldTitles(painter, size); }, this);
    Image1->setObjectName(QStringLiteral("Image1"));
    place(Image1, kPictureLeft, kPictureTop, 448, 61);

    TLabel** labels[10] = {&Label1, &Label2, &Label3, &Label4, &Label5,
                           &Label6, &Label7, &Label8, &Label9, &Label10};
    const QFont labelFont = fieldLabelFont(uiFont(11));
    for (int i = 0; i < 10; ++i) {
        auto* label = new TLabel(QStringLiteral("Wait"), this);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(labelFont);
        label->setColor(colors::clWhite);
        label->setFontColor(colors::clNavy);
        label->setToolTip(QString::fromLatin1(kFieldLabels[i].hint));
        place(label, kFieldLabels[i].left, kFieldLabelTop, kFieldLabels[i].width, 13);
        *labels[i] = label;
    }

    // Beside the text view, above the countdown, where the window has room.
    Label12_Port = new TLabel(QString(), this);
    Label12_Port->setObjectName(QStringLiteral("Label12_Port"));
    Label12_Port->setAlignment(Qt::AlignCenter);
    Label12_Port->setWordWrap(true);
    Label12_Port->setTransparent();
    place(Label12_Port, 2, 10, 80, 40);
    if (m_port) {
        connect(m_port, &TQCCom32::portLost, this, &TForm_Terminal::showPortLost);
        connect(m_port, &TQCCom32::portBack, this, &TForm_Terminal::showPortBack);
    }

    // What the session's receive cycle reads, shown as it reads it.
    connect(&m_session, &ReceiveSource::cycleTicked, this, [this](const ReceiveCycle::Tick& tick) {
        Label11_Timer->setText(tick.text());
        if (!tick.due) Gauge1->setProgress(tick.secondsLeft);
    });
    // The length of the countdown can change while the window is in use; the gauge's full scale
    // follows it, so that secondsLeft fills the right share.
    connect(&m_session, &ReceiveSource::cycleSecondsChanged, Gauge1, &TGauge::setMaxValue);
    connect(&m_session, &ReceiveSource::statusTextArrived, this, &TForm_Terminal::showStatusText);
    connect(&m_session, &ReceiveSource::letterFieldRead, this, &TForm_Terminal::showLetterField);
    connect(&m_session, &ReceiveSource::numberFieldRead, this, &TForm_Terminal::showNumberField);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    // A failing tick is reported and leaves the next tick to work as usual, the error box up or not.
    connect(Timer1, &QTimer::timeout, this, [this] { m_tickHandler.run([this] { Timer1_Process(); }); });

    // The window's menu (right click beside the text view) and the text view's own menu, below
    // its Copy and Select All. The shortcuts work in every window the actions are added to.
    TrendsAction = new QAction(QStringLiteral("Trends..."), this);
    TrendsAction->setObjectName(QStringLiteral("TrendsAction"));
    TrendsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    TrendsAction->setShortcutContext(Qt::ApplicationShortcut);
    // The action only passes the request on as a signal; opening the window is up to whoever
    // listens. One action object serves the form's menu, the text view's menu and the shortcut.
    connect(TrendsAction, &QAction::triggered, this, &TForm_Terminal::trendsRequested);
    EventsAction = new QAction(QStringLiteral("Event Log..."), this);
    EventsAction->setObjectName(QStringLiteral("EventsAction"));
    EventsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    EventsAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(EventsAction, &QAction::triggered, this, &TForm_Terminal::eventsRequested);
    addAction(TrendsAction);
    addAction(EventsAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    setBackgroundHint(
        this, QStringLiteral("Right click here or in the text view: Trends (Ctrl+T), Event Log (Ctrl+E)"));
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // popup returns at once, so the menu cannot be a local object; it deletes itself when
        // closed. A scrolling view reports the position in viewport coordinates, hence the
        // viewport does the mapping.
        QMenu* menu = textViewMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(Memo1->viewport()->mapToGlobal(at));
    });
}

// Returns a new menu that the caller has to delete. The two actions belong to the form and are
// only referenced, so deleting the menu leaves them intact.
QMenu* TForm_Terminal::textViewMenu() {
    QMenu* menu = Memo1->createStandardContextMenu();
    menu->addSeparator();
    menu->addAction(TrendsAction);
    menu->addAction(EventsAction);
    return menu;
}

// A port that is already open is left alone. The first tick comes a second after the timer starts,
// through the event loop, so startReceiving has run before the first cycle.
void TForm_Terminal::TerminalShow() {
    if (m_port && !m_port->Opened()) m_port->Open();
    if (m_port) {
        // A port lost while the window is shown comes back by itself: logging goes on.
        m_port->setReopenWhenLost(true);
        // A note about a loss stays while the port is still lost; an old note about its return is
        // removed.
        if (!m_port->Lost()) Label12_Port->clear();
    }
    m_shell.placeFromSettings(*this, 3, 4);
    m_shell.portWindowShown();
    Timer1->start();
    m_session.startReceiving();
}

// Undoes TerminalShow. The timer stops before the session does, so no tick runs a cycle on a
// session that has stopped receiving. Reopening is switched off because it is meant only for the
// time the window is shown.
void TForm_Terminal::Terminal_Close() {
    hide();
    Timer1->stop();
    if (m_port) m_port->setReopenWhenLost(false);
    Label11_Timer->setText(QStringLiteral("Wait"));
    m_shell.portWindowClosed();
    m_session.stopReceiving();
}

void TForm_Terminal::Timer1_Process() {
    m_session.runCycle();
}

// Removing row 0 leaves 99 rows, numbered 0 to 98, so the insert at 99 appends and the count is
// 100 again. This relies on the blank rows that the constructor puts in.
void TForm_Terminal::showStatusText(const QByteArray& text36) {
    Memo1->deleteLine(0);
    Memo1->insertLine(kMemoLines - 1, viewText(text36));
}

// Gives null for a field outside 0 to 9, and both callers then skip the update, so an unexpected
// number changes nothing on screen.
TLabel* TForm_Terminal::fieldLabel(int field) const {
    TLabel* const labels[10] = {Label1, Label2, Label3, Label4, Label5,
                                Label6, Label7, Label8, Label9, Label10};
    return field >= 0 && field < 10 ? labels[field] : nullptr;
}

void TForm_Terminal::showLetterField(int field, const FieldShow& show) {
    if (TLabel* label = fieldLabel(field)) showField(label, show);
}

// Changes the text only; the label keeps the colours it had, navy on white from the constructor
// unless showLetterField has coloured the same field.
void TForm_Terminal::showNumberField(int field, int value) {
    if (TLabel* label = fieldLabel(field)) label->setText(QString::number(value));
}

namespace {
// The port note's times in UTC, as the event log has them: the time of day beside the text view,
// the whole ISO 8601 moment in the hint.
QString noteTime(const QDateTime& utc) {
    // The suffix is added as text and nothing is converted, so callers have to pass a time that is
    // already UTC.
    return utc.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" UTC");
}
QString hintTime(const QDateTime& utc) {
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}
}  // namespace

// One reading of the clock serves the note and the hint, so they agree to the second. m_portLostAt
// keeps the moment for showPortBack, whose hint names both times.
void TForm_Terminal::showPortLost() {
    const int number = m_port ? m_port->Port() : 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_portLostAt = hintTime(now);
    Label12_Port->setFontColor(readableOn(colors::clRed, seedPalette().color(QPalette::Window)));
    Label12_Port->setText(QStringLiteral("COM%1 lost\nat %2").arg(number).arg(noteTime(now)));
    const QString reason = m_port ? m_port->LostReason() : QString();
    // The last two values are filled in by one call, so a percent sign in the reason is not taken
    // for a placeholder. An empty reason adds nothing, not even the brackets.
    Label12_Port->setToolTip(
        QStringLiteral("COM%1 went away at %2%3. While this window is shown, it is opened again as soon as "
                       "it is back.")
            .arg(number)
            .arg(m_portLostAt, reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
}

// Replaces the loss note, using the moment that showPortLost stored. The text stays until
// TerminalShow clears it or the next loss overwrites it.
void TForm_Terminal::showPortBack() {
    const int number = m_port ? m_port->Port() : 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Label12_Port->setFontColor(colors::clNavy);
    Label12_Port->setText(QStringLiteral("COM%1 back\nat %2").arg(number).arg(noteTime(now)));
    Label12_Port->setToolTip(QStringLiteral("COM%1 went away at %2 and was back at %3.")
                                 .arg(number)
                                 .arg(m_portLostAt, hintTime(now)));
}

std::array<double, 10> TForm_Terminal::leaderLineX() const {
    // From the view's real font and text origin, so that the lines meet the columns whatever
    // fixed-pitch face the platform gives.
    const QFontMetricsF metrics(Memo1->font());
    // Averaged over the whole line, so a fractional advance does not add up to an error at the
    // right-hand columns; 288 pixels over 36 characters give 8.0 each.
    const double charWidth = metrics.horizontalAdvance(QString(kStatusTextLength, QLatin1Char('0'))) /
                             static_cast<double>(kStatusTextLength);
    QTextCursor start(Memo1->document()->firstBlock());
    // cursorRect moves left as the view scrolls, and adding the scroll value undoes that. A text
    // origin at 4, scrolled by 16, reads as -12, and -12 + 16 is 4 again.
    const double originInViewport = Memo1->cursorRect(start).left() + Memo1->horizontalScrollBar()->value();
    const double textLeft = Memo1->viewport()->mapTo(this, QPoint(0, 0)).x() + originInViewport;
    return fieldCentres(textLeft, charWidth);
}

void TForm_Terminal::drawFieldTitles(QPainter& painter, const QSize& size) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = uiFont(10);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.height();
    // The titles take the bottom two text lines. With 13-pixel lines in a 61-pixel picture they
    // start at 35, the slant ends at 29 and the leader stops at 34, just above the text.
    const int titleTop = size.height() - 2 * lineHeight;
    // Each leader goes down from the field's column, then slants to the middle of its label. The
    // columns and the labels are both in field order, so no two leaders cross.
    const int bendTop = 5;
    const int bendBottom = titleTop - 6;
    const auto columns = leaderLineX();
    const TLabel* labels[10] = {Label1, Label2, Label3, Label4, Label5,
                                Label6, Label7, Label8, Label9, Label10};
    painter.setPen(QPen(colors::clBlack, 1));
    for (int i = 0; i < 10; ++i) {
        const double top = columns[static_cast<size_t>(i)] - kPictureLeft;
        // Labels are placed in the window but the painter works in the picture, so the picture's
        // left edge is subtracted. A label at left 1 with width 44 has centre pixel 22, and 22 +
        // 0.5 - 8 gives 14.5.
        const double middle = labels[i]->geometry().center().x() + 0.5 - kPictureLeft;
        const QPointF points[4] = {
            {top, 0}, {top, double(bendTop)}, {middle, double(bendBottom)}, {middle, double(titleTop - 1)}};
        painter.drawPolyline(points, 4);
        const QRect line1(qRound(middle) - 30, titleTop, 60, lineHeight);
        painter.drawText(line1, Qt::AlignHCenter | Qt::AlignTop, QString::fromLatin1(kFieldLabels[i].title1));
        painter.drawText(line1.translated(0, lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromLatin1(kFieldLabels[i].title2));
    }
}

}  // namespace orvanel
