/*
 * Draws the trends window: a chart of the store's lines, two legends that key its colours and
 * marks, a stability curve and the controls around them. New lines arrive through storeChanged,
 * which a timer turns into a repaint, while the end of an averaging cycle or a changed view leads
 * to a stability request whose result comes back by signal into the curve and its caption. The
 * chart holds the view (range, span, whether it follows new lines), and the buttons, labels,
 * summary and exports read it from there. Work skipped while the window is hidden is made up in
 * FormShow.
 */
#include "monitor/trends_window.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPainter>
#include <QVBoxLayout>

#include "monitor/summary_window.h"
#include "platform/chart_palette.h"
#include "platform/dialogs.h"
#include "platform/handler.h"
#include "platform/timed_lines_view.h"
#include "platform/utc_time.h"

namespace orvanel {

namespace {
constexpr qint64 kHourMs = 3600000;
// The order here is the order of the legend: names() and paintEvent both index by it, so a state
// added here gets its swatch and its label together.
constexpr FllBand kLegendBands[] = {FllBand::Locked, FllBand::Unlocked, FllBand::Disabled, FllBand::Holdover,
                                    FllBand::Other};
// Shared by the size hints and the painting of the legends; a width changed in only one of the two
// would cut off the last entry or leave a hole.
constexpr int kSwatchWidth = 22, kEntryGap = 12;

// Makes a checkable button owned by its parent. That only one stays pressed is the work of the
// button group it joins in the constructor.
QToolButton* spanButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setMinimumWidth(44);
    return button;
}
}  // namespace

BandLegend::BandLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Legend"));
    setFont(uiFont(11));
    setToolTip(
        QStringLiteral("The FLL state of each time: colour, height and letter tell it apart. No data: "
                       "nothing was read (the program not running, the monitor window closed, the "
                       "port lost). No status line: the port was read and no line came."));
}

QStringList BandLegend::names() {
    QStringList names;
    for (FllBand band : kLegendBands) names << QString::fromLatin1(fllBandName(band));
    // These two must stay behind the states and in this order, because paintEvent picks the gap
    // drawing by position: with five states, index 5 is "No data" and index 6 "No status line".
    names << QStringLiteral("No data") << QStringLiteral("No status line");
    return names;
}

// Adds up the same steps paintEvent takes: swatch, 4 pixels, text, gap. The gap after the last
// entry is counted too, which leaves room for the slightly wider text rectangle there.
QSize BandLegend::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString& name : names())
        width += kSwatchWidth + 4 + metrics.horizontalAdvance(name) + kEntryGap;
    return {width, TrendChart::kBandHeight + 2};
}

void BandLegend::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ChartPalette look(palette());
    const QFontMetrics metrics(font());
    const QStringList labels = names();
    int x = 0;
    // Centres the swatch in the height given; at the hinted height, 2 more than the band, this
    // leaves one pixel above and one below.
    const int top = (height() - TrendChart::kBandHeight) / 2;
    for (int i = 0; i < labels.size(); ++i) {
        const QRect swatch(x, top, kSwatchWidth, TrendChart::kBandHeight);
        const int bands = int(std::size(kLegendBands));
        // Every swatch gets a gap drawing first, and a state's band is then drawn over it. With
        // bands = 5, i = 6 gives NoLine and i = 5 gives RunStart, which remains visible because
        // the next line draws only for i below 5.
        TrendChart::drawGapRun(p, swatch, i > bands ? TrendBreak::NoLine : TrendBreak::RunStart, palette());
        if (i < bands) TrendChart::drawBandRun(p, swatch, kLegendBands[i]);
        p.setPen(look.frame);
        // drawRect with a one pixel pen reaches one pixel past the rectangle's width and height,
        // so it is shrunk by one to keep the frame on the swatch.
        p.drawRect(swatch.adjusted(0, 0, -1, -1));
        x += kSwatchWidth + 4;
        p.setPen(look.text);
        const int w = metrics.horizontalAdvance(labels[i]);
        // The rectangle is 2 wider than the measured text as slack against clipping; x moves on by
        // the measured width alone, so the slack falls into the gap between entries.
        p.drawText(QRect(x, 0, w + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, labels[i]);
        x += w + kEntryGap;
    }
}

// Both the hinted width and the drawing walk this list, so its order is the order of the key, and
// a kind left out of it has no entry there.
constexpr TrendMarkKind kMarkKinds[] = {TrendMarkKind::HoldoverStarted, TrendMarkKind::HoldoverEnded,
                                        TrendMarkKind::Command,         TrendMarkKind::PortLost,
                                        TrendMarkKind::PortBack,        TrendMarkKind::ProgramEnded,
                                        TrendMarkKind::ProgramStopped,  TrendMarkKind::ProgramStarted};
constexpr int kMarkWidth = 14;

MarkLegend::MarkLegend(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MarkLegend"));
    setFont(uiFont(11));
    setToolTip(QStringLiteral("The events marked above the FLL band; the pointer on one tells it"));
}

QSize MarkLegend::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 0;
    for (TrendMarkKind kind : kMarkKinds)
        width += kMarkWidth + 3 + metrics.horizontalAdvance(TrendChart::markName(kind)) + kEntryGap;
    // The row must hold both the text and a mark, so the taller of the two decides.
    return {width, std::max(metrics.height(), TrendChart::kMarkLaneHeight) + 2};
}

void MarkLegend::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ChartPalette look(palette());
    const QFontMetrics metrics(font());
    int x = 0;
    for (TrendMarkKind kind : kMarkKinds) {
        // drawMark takes a centre, not a corner: the first mark is centred at x = 7 of its 14
        // pixels.
        TrendChart::drawMark(p, QPointF(x + kMarkWidth / 2.0, height() / 2.0), kind, palette());
        x += kMarkWidth + 3;
        const QString name = TrendChart::markName(kind);
        const int w = metrics.horizontalAdvance(name);
        p.setPen(look.text);
        p.drawText(QRect(x, 0, w + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += w + kEntryGap;
    }
}

// Builds the child widgets first and connects them afterwards, as the connections need both ends
// to exist. The store is held by reference and must outlive the window. The children belong to the
// window through their parent.
TrendsWindow::TrendsWindow(const TrendStore& store, QWidget* parent) : TForm(parent), m_store(store) {
    setObjectName(QStringLiteral("TrendsWindow"));
    setWindowTitle(QStringLiteral("Orvanel Trends"));
    setFont(uiFont(11));
    resize(900, 640);

    SpanHour = spanButton(QStringLiteral("SpanHour"), QStringLiteral("1 h"), this);
    Span6Hours = spanButton(QStringLiteral("Span6Hours"), QStringLiteral("6 h"), this);
    Span24Hours = spanButton(QStringLiteral("Span24Hours"), QStringLiteral("24 h"), this);
    Span7Days = spanButton(QStringLiteral("Span7Days"), QStringLiteral("7 days"), this);
    SpanAll = spanButton(QStringLiteral("SpanAll"), QStringLiteral("All"), this);
    ResetButton = new QPushButton(QStringLiteral("Reset"), this);
    ResetButton->setObjectName(QStringLiteral("ResetButton"));
    ResetButton->setToolTip(
        QStringLiteral("Back to the chosen span, following new lines (double click, Home)"));
    ZoomedLabel =
        new QLabel(QStringLiteral("Zoomed: not following new lines (Reset or Home to follow)"), this);
    ZoomedLabel->setObjectName(QStringLiteral("ZoomedLabel"));
    ZoomedLabel->hide();
    LinesLabel = new QLabel(this);
    LinesLabel->setObjectName(QStringLiteral("LinesLabel"));
    SummaryButton = new QPushButton(QStringLiteral("Summary..."), this);
    SummaryButton->setObjectName(QStringLiteral("SummaryButton"));
    SummaryButton->setToolTip(QStringLiteral("The states, holdovers, DAC drift and stability of the period in view"));
    SourceLabel = new QLabel(this);
    SourceLabel->setObjectName(QStringLiteral("SourceLabel"));
    SourceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SourceLabel->setWordWrap(true);
    SourceLabel->hide();
    Marks = new MarkLegend(this);

    MenuBar = new QMenuBar(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    FileMenu = MenuBar->addMenu(QStringLiteral("&File"));
    OpenRecorderCsvAction = FileMenu->addAction(QStringLiteral("&Open Recorder CSV..."));
    OpenRecorderCsvAction->setShortcut(QKeySequence::Open);
    OpenRecorderCsvAction->setToolTip(QStringLiteral("Follow the CSV file a recorder writes, in a window of its own"));
    FileMenu->addSeparator();
    SummaryAction = FileMenu->addAction(QStringLiteral("S&ummary of the Period..."));
    FileMenu->addSeparator();
    ExportPngAction = FileMenu->addAction(QStringLiteral("Export &PNG..."));
    ExportSvgAction = FileMenu->addAction(QStringLiteral("Export &SVG..."));
    ExportCsvAction = FileMenu->addAction(QStringLiteral("Export &CSV (lines in view)..."));
    FileMenu->addSeparator();
    QAction* close = FileMenu->addAction(QStringLiteral("C&lose"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);
    connect(OpenRecorderCsvAction, &QAction::triggered, this, [this] { runHandler([this] { chooseRecorderCsv(); }); });
    // Goes through the button, so that menu and button share one path, the handler set with
    // onClick further down.
    connect(SummaryAction, &QAction::triggered, this, [this] { runHandler([this] { SummaryButton->click(); }); });
    connect(ExportPngAction, &QAction::triggered, this, [this] { runHandler([this] { exportView(Export::Png); }); });
    connect(ExportSvgAction, &QAction::triggered, this, [this] { runHandler([this] { exportView(Export::Svg); }); });
    connect(ExportCsvAction, &QAction::triggered, this, [this] { runHandler([this] { exportView(Export::Csv); }); });

    Chart = new TrendChart(store, this);
    Readout = new QLabel(this);
    Readout->setObjectName(QStringLiteral("Readout"));
    Legend = new BandLegend(this);
    Stability = new StabilityChart(this);
    Stability->setMinimumHeight(170);
    Stability->setMaximumHeight(220);
    StabilityReadout = new QLabel(this);
    StabilityReadout->setObjectName(QStringLiteral("StabilityReadout"));
    StabilityWorker = new LiveStability(store, this);

    m_spans = new QButtonGroup(this);
    m_spans->setExclusive(true);
    // The span 0 stands for all lines; the others are lengths in milliseconds, 6 h being 21600000.
    const std::pair<QToolButton*, qint64> choices[] = {{SpanHour, kHourMs},
                                                       {Span6Hours, 6 * kHourMs},
                                                       {Span24Hours, 24 * kHourMs},
                                                       {Span7Days, 7 * 24 * kHourMs},
                                                       {SpanAll, 0}};
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Span:"), this));
    for (const auto& [button, span] : choices) {
        m_spans->addButton(button);
        // showView reads this property back to find the button that matches the chart's span, so
        // it must hold the same value that setSpan is given.
        button->setProperty("spanMs", span);
        top->addWidget(button);
        const qint64 ms = span;
        // clicked comes from a click and not from setChecked, so showView can press and release
        // buttons without setting the span again. The span is captured by value because the list
        // is local to the constructor.
        connect(button, &QToolButton::clicked, this, [this, ms] { Chart->setSpan(ms); });
    }
    top->addSpacing(12);
    top->addWidget(ResetButton);
    top->addWidget(SummaryButton);
    top->addSpacing(12);
    top->addWidget(ZoomedLabel);
    top->addStretch(1);
    top->addWidget(LinesLabel);
    connect(ResetButton, &QPushButton::clicked, Chart, &TrendChart::reset);
    // Only presses the button: setChecked emits no clicked, so the chart's setSpan is not called
    // here.
    SpanAll->setChecked(true);

    // The readout on a row of its own: a long one (a time without data, a mean) cuts no legend.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Legend);
    bottom->addStretch(1);
    // With Ignored the layout takes no width from the text, so a long readout cannot force the
    // window wider.
    Readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* layout = new QVBoxLayout(this);
    // Kept so that eventList() can add its view at the bottom later.
    m_layout = layout;
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setMenuBar(MenuBar);
    layout->addWidget(SourceLabel);
    layout->addLayout(top);
    // The only row with a stretch factor, so the chart takes the height the other rows leave over.
    layout->addWidget(Chart, 1);
    layout->addWidget(Marks);
    layout->addLayout(bottom);
    layout->addWidget(Readout);
    layout->addWidget(Stability);
    layout->addWidget(StabilityReadout);
    // The summary is asked for the range in view at the moment of the click.
    onClick(SummaryButton, this, [this] {
        SummaryWindow& summary = summaryWindow();
        summary.showAndRaise();
        summary.summarize(Chart->viewFrom(), Chart->viewTo());
    });

    connect(Chart, &TrendChart::readoutChanged, Readout, &QLabel::setText);
    connect(Chart, &TrendChart::viewChanged, this, &TrendsWindow::showView);
    // The stability is of what the charts show: once a zoom, a pan or a span has come to rest.
    m_stabilityDelay.setSingleShot(true);
    m_stabilityDelay.setInterval(kStabilityDelayMs);
    connect(&m_stabilityDelay, &QTimer::timeout, this, &TrendsWindow::requestStability);
    // Starting a running timer starts it over, so a request waits for the last change: changes at
    // 0, 100 and 300 ms lead to one request at 700 ms. A hidden window asks for nothing, since
    // FormShow does so when it is shown.
    connect(Chart, &TrendChart::viewChanged, this, [this] {
        if (isVisible()) m_stabilityDelay.start();
    });
    m_liveTick.setInterval(1000);
    // Without new lines nothing else would move the right edge on. The tick draws only while the
    // view follows and the chart reports a gap; it is started in setLiveEdge, so a window without
    // a live edge does not tick.
    connect(&m_liveTick, &QTimer::timeout, this, [this] {
        if (isVisible() && Chart->following() && Chart->liveGap() != TrendBreak::None) Chart->update();
    });
    connect(Stability, &StabilityChart::readoutChanged, StabilityReadout, &QLabel::setText);
    connect(StabilityWorker, &LiveStability::updated, this, &TrendsWindow::showStability);
    connect(StabilityWorker, &LiveStability::failed, this, &TrendsWindow::showStabilityFailure);
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(kRepaintMs);
    connect(&m_repaint, &QTimer::timeout, this, &TrendsWindow::repaintNow);
    Stability->setCaption(
        QStringLiteral("Overlapping Allan deviation of the locked lines in view: computed at the end of each "
                       "averaging cycle"));
    // Fills the line count at once, for a store that may already hold lines.
    repaintNow();
}

void TrendsWindow::setLiveEdge(std::function<TrendBreak()> gap, std::function<qint64()> nowMs) {
    Chart->setLiveEdge(std::move(gap), std::move(nowMs));
    m_liveTick.start();
}

void TrendsWindow::requestStability() {
    StabilityWorker->request(Chart->viewFrom(), Chart->viewTo());
}

void TrendsWindow::storeChanged() {
    // A running timer is left alone, unlike the stability delay: lines at 0, 200 and 400 ms give
    // one repaint at 500 ms. Starting it over on each line would put the repaint off for as long
    // as lines came faster than the interval.
    if (isVisible() && !m_repaint.isActive()) m_repaint.start();
}

void TrendsWindow::averagingCycleEnded() {
    // After the tick: taking the samples out of the store is the one part on this thread. A view
    // that does not follow new lines keeps the stability it has.
    if (isVisible() && Chart->following()) QTimer::singleShot(0, this, &TrendsWindow::requestStability);
}

// Catches up on showing, as storeChanged, averagingCycleEnded and the view's delay do nothing
// while the window is hidden.
void TrendsWindow::FormShow() {
    repaintNow();
    requestStability();
}

void TrendsWindow::repaintNow() {
    // appended() less size() is the number dropped: 1200 appended with 1000 held reads "1000 lines
    // (200 older dropped)".
    LinesLabel->setText(m_store.appended() > m_store.size() ? QStringLiteral("%1 lines (%2 older dropped)")
                                                                  .arg(m_store.size())
                                                                  .arg(m_store.appended() - m_store.size())
                                                            : QStringLiteral("%1 lines").arg(m_store.size()));
    Chart->update();
}

void TrendsWindow::showView() {
    const bool following = Chart->following();
    ZoomedLabel->setVisible(!following);
    // An exclusive group keeps one button pressed: it lets go of them only while not exclusive.
    m_spans->setExclusive(false);
    // While the view does not follow, the test fails for each button and none stays pressed; the
    // same happens when the chart's span equals none of the five.
    for (QAbstractButton* button : m_spans->buttons())
        button->setChecked(following && button->property("spanMs").toLongLong() == Chart->span());
    m_spans->setExclusive(true);
}

namespace {
QString nowUtc() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}
}  // namespace

void TrendsWindow::showStability(const StabilityResult& result) {
    Stability->setCurve(result.curve);
    // The times in view, the second without its date where it is the first's.
    QString span = QStringLiteral("no lines");
    // An end time of 0 means that the result covers no lines, and "no lines" stays in the caption.
    if (result.toMs > 0) {
        const QDateTime from = utcFromMSecs(result.fromMs), to = utcFromMSecs(result.toMs);
        // The dates compared are UTC dates. A span from 02:00:00 to 03:00:00 on one day shows its
        // end as the time alone, while one from 23:59:00 to 00:10:00 shows both dates.
        span = from.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("Z to ") +
               to.toString(from.date() == to.date() ? QStringLiteral("HH:mm:ss")
                                                    : QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
               QLatin1Char('Z');
    }
    // The "%" of "68.3 %" is left as it is, because arg() replaces only a "%" followed by a
    // number.
    Stability->setCaption(
        QStringLiteral("Overlapping ADEV of the locked lines in view (%1): %2 %3 of 16 s, "
                       "68.3 % bounds; computed %4")
            .arg(span)
            .arg(result.samples)
            .arg(result.samples == 1 ? QStringLiteral("sample") : QStringLiteral("samples"))
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('Z')));
}

void TrendsWindow::showStabilityFailure(const QString& message) {
    // The last curve stays; the caption says it is not this run's latest.
    Stability->setCaption(
        QStringLiteral("Overlapping Allan deviation of this run: not computed %1 (%2)").arg(nowUtc(), message));
}

// Defined here because the header only declares SummaryWindow, and the unique_ptr needs the full
// type to delete it. The member is destroyed before the QWidget base deletes its children, so the
// summary, also a child, is deleted once.
TrendsWindow::~TrendsWindow() = default;

void TrendsWindow::setMarks(const TrendMarks* marks) {
    Chart->setMarks(marks);
}

void TrendsWindow::showTime(qint64 timeMs) {
    Chart->showTime(timeMs);
}

// An empty text hides the label, so the row takes no space.
void TrendsWindow::setSource(const QString& text) {
    SourceLabel->setText(text);
    SourceLabel->setVisible(!text.isEmpty());
}

// Creates the list on the first call and returns the same one afterwards; a window that is not
// asked for it has no such row. The list is owned by the window.
TimedLinesView& TrendsWindow::eventList() {
    if (!m_eventList) {
        m_eventList = new TimedLinesView(this);
        m_eventList->setObjectName(QStringLiteral("EventList"));
        m_eventList->setFont(fixedFont(12));
        m_eventList->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_eventList->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Past this many lines the view drops its oldest ones from the top.
        m_eventList->setMaximumBlockCount(TrendMarks::kMostMarks);
        m_eventList->setMinimumHeight(90);
        m_eventList->setMaximumHeight(160);
        m_eventList->setToolTip(QStringLiteral("The events of the file; a click on one moves the charts to it"));
        m_layout->addWidget(m_eventList);
        connect(m_eventList, &TimedLinesView::timeChosen, this, &TrendsWindow::showTime);
    }
    return *m_eventList;
}

// Created on first use and kept, so closing and reopening the summary can reach the same object.
SummaryWindow& TrendsWindow::summaryWindow() {
    if (!m_summary) {
        m_summary = std::make_unique<SummaryWindow>(m_store, this);
        // Makes it a top-level window although it has a parent. Set before it is first shown, as
        // changing the flags hides a visible widget.
        m_summary->setWindowFlag(Qt::Window);
        // Reads the chart when called, so the summary gets the view of that moment and not the one
        // at its creation.
        m_summary->viewRange = [this] { return std::make_pair(Chart->viewFrom(), Chart->viewTo()); };
    }
    return *m_summary;
}

void TrendsWindow::chooseRecorderCsv() {
    OpenFileRequest request;
    request.title = QStringLiteral("Open Recorder CSV");
    request.initialDir = QDir::toNativeSeparators(QDir::currentPath());
    request.defaultExt = QStringLiteral("csv");
    request.filter = QStringLiteral("Recorder CSV (*.csv);;All files (*)");
    const auto chosen = dialogs().openFile(request);
    // Only announces the path; opening the file is left to whoever is connected. Cancel emits
    // nothing.
    if (chosen && !chosen->isEmpty()) emit recorderCsvChosen(*chosen);
}

void TrendsWindow::exportView(Export kind) {
    struct Choice {
        const char *title, *name, *extension, *filter;
    };
    // Indexed by the value of Export, so the rows must keep the order Png, Svg, Csv: Export::Csv
    // is 2 and takes the third row.
    static const Choice choices[] = {
        {"Export PNG", "Orvanel_Trends.png", "png", "PNG image (*.png)"},
        {"Export SVG", "Orvanel_Trends.svg", "svg", "SVG drawing (*.svg)"},
        {"Export CSV", "Orvanel_Trends.csv", "csv", "CSV text (*.csv)"},
    };
    const Choice& c = choices[static_cast<int>(kind)];
    const auto path = dialogs().saveFile({QString::fromLatin1(c.title), QDir::toNativeSeparators(QDir::currentPath()),
                                          QString::fromLatin1(c.name), QString::fromLatin1(c.extension),
                                          QString::fromLatin1(c.filter)});
    if (!path || path->isEmpty()) return;
    // The file always gets its suffix.
    QString file = *path;
    // Added only where the name typed has no suffix: "view" becomes "view.png" for a PNG.
    if (QFileInfo(file).suffix().isEmpty()) file += QLatin1Char('.') + QString::fromLatin1(c.extension);
    // The menu item chosen decides the format, not the suffix typed in the dialog.
    switch (kind) {
        case Export::Png:
            Chart->savePng(file);
            break;
        case Export::Svg:
            Chart->saveSvg(file);
            break;
        case Export::Csv:
            Chart->saveCsv(file);
            break;
    }
}

}  // namespace orvanel
