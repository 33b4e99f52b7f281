/*
 * Builds the trends window and keeps its widgets in step with a trend store that it only reads.
 * New lines reach the chart and the line count through a single-shot timer. A span click goes to
 * the chart alone, whose viewChanged signal then sets the buttons and the zoomed note, so the
 * chart holds the one state of the view. The stability takes another path: a cycle's end or
 * showing the window sends a request to the worker, whose updated or failed signal sets the
 * caption. The legend draws its swatches with the chart's own band drawing, so that key and chart
 * agree.
 */
#include "monitor/trends_window.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/chart_palette.h"
#include "platform/handler.h"

namespace orvanel {

namespace {
constexpr qint64 kHourMs = 3600000;
// paintEvent pairs band i here with label i of names(), which loops over this list. The bands take
// labels 0 to 4; label 5, "No data", has none.
constexpr FllBand kLegendBands[] = {FllBand::Locked, FllBand::Unlocked, FllBand::Disabled, FllBand::Holdover,
                                    FllBand::Other};
constexpr int kSwatchWidth = 22, kEntryGap = 12;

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
    setToolTip(QStringLiteral("The FLL state of each time: colour, height and letter tell it apart"));
}

QStringList BandLegend::names() {
    QStringList names;
    for (FllBand band : kLegendBands) names << QString::fromLatin1(fllBandName(band));
    names << QStringLiteral("No data");
    return names;
}

QSize BandLegend::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = 0;
    // The same steps by which paintEvent moves x, so a change to one needs the other changed too.
    // A label 40 pixels wide takes 22 + 4 + 40 + 12 = 78.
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
    const int top = (height() - TrendChart::kBandHeight) / 2;
    for (int i = 0; i < labels.size(); ++i) {
        const QRect swatch(x, top, kSwatchWidth, TrendChart::kBandHeight);
        // The no-data colour lies under each swatch; the last entry gets no band over it and so
        // shows it plain.
        p.fillRect(swatch, TrendChart::noDataColor(palette()));
        if (i < int(std::size(kLegendBands))) TrendChart::drawBandRun(p, swatch, kLegendBands[i]);
        p.setPen(look.frame);
        // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle given,
        // so it is shrunk to keep the frame on the swatch.
        p.drawRect(swatch.adjusted(0, 0, -1, -1));
        x += kSwatchWidth + 4;
        p.setPen(look.text);
        const int w = metrics.horizontalAdvance(labels[i]);
        p.drawText(QRect(x, 0, w + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, labels[i]);
        x += w + kEntryGap;
    }
}

// The store is held by reference and has to outlive the window.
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
    const std::pair<QToolButton*, qint64> choices[] = {{SpanHour, kHourMs},
                                                       {Span6Hours, 6 * kHourMs},
                                                       {Span24Hours, 24 * kHourMs},
                                                       {Span7Days, 7 * 24 * kHourMs},
                                                       {SpanAll, 0}};
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Span:"), this));
    for (const auto& [button, span] : choices) {
        m_spans->addButton(button);
        // showView compares this with the chart's span to find the button to press, so it must
        // equal the value passed to setSpan.
        button->setProperty("spanMs", span);
        top->addWidget(button);
        // A plain copy for the lambda, which outlives the array; before C++20 a structured binding
        // cannot be captured.
        const qint64 ms = span;
        connect(button, &QToolButton::clicked, this, [this, ms] { Chart->setSpan(ms); });
    }
    top->addSpacing(12);
    top->addWidget(ResetButton);
    top->addSpacing(12);
    top->addWidget(ZoomedLabel);
    top->addStretch(1);
    top->addWidget(LinesLabel);
    connect(ResetButton, &QPushButton::clicked, Chart, &TrendChart::reset);
    // setChecked emits no clicked signal, so this marks the button without setting the chart's
    // span. showView relies on the same when it presses buttons.
    SpanAll->setChecked(true);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Legend);
    bottom->addStretch(1);
    bottom->addWidget(Readout);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(Chart, 1);
    layout->addLayout(bottom);
    layout->addWidget(Stability);
    layout->addWidget(StabilityReadout);

    connect(Chart, &TrendChart::readoutChanged, Readout, &QLabel::setText);
    connect(Chart, &TrendChart::viewChanged, this, &TrendsWindow::showView);
    connect(Stability, &StabilityChart::readoutChanged, StabilityReadout, &QLabel::setText);
    connect(StabilityWorker, &LiveStability::updated, this, &TrendsWindow::showStability);
    connect(StabilityWorker, &LiveStability::failed, this, &TrendsWindow::showStabilityFailure);
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(kRepaintMs);
    connect(&m_repaint, &QTimer::timeout, this, &TrendsWindow::repaintNow);
    Stability->setCaption(
        QStringLiteral("Overlapping Allan deviation: computed at the end of each averaging cycle"));
    repaintNow();
}

// The first line starts the timer and later ones leave it running: lines at 0, 100 and 400 ms give
// one repaint at 500 ms. Restarting it for each line would put the repaint off for as long as
// lines kept coming. A hidden window starts nothing.
void TrendsWindow::storeChanged() {
    if (isVisible() && !m_repaint.isActive()) m_repaint.start();
}

void TrendsWindow::averagingCycleEnded() {
    // After the tick: taking the samples out of the store is the one part on this thread.
    if (isVisible()) QTimer::singleShot(0, StabilityWorker, &LiveStability::request);
}

// Makes up for the repaints and stability requests that storeChanged and averagingCycleEnded skip
// while the window is hidden.
void TrendsWindow::FormShow() {
    repaintNow();
    StabilityWorker->request();
}

void TrendsWindow::repaintNow() {
    // The count appended includes dropped lines, so the difference is what the ring has lost:
    // 170250 appended with 170000 kept reads "170000 lines (250 older dropped)".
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
    // The five spans differ, so at most one button matches: a span of 21600000 presses Span6Hours.
    // While zoomed, none is pressed.
    for (QAbstractButton* button : m_spans->buttons())
        button->setChecked(following && button->property("spanMs").toLongLong() == Chart->span());
    m_spans->setExclusive(true);
}

namespace {
// The Z is literal text in the format, true only because the time is taken in UTC.
QString nowUtc() {
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}
}  // namespace

void TrendsWindow::showStability(const StabilityResult& result) {
    Stability->setCurve(result.curve);
    // The percent sign of "68.3 %" has no digit after it, so arg() does not take it for a place
    // marker.
    Stability->setCaption(
        QStringLiteral("Overlapping Allan deviation of this run: %1 samples of 16 s (holdover left out), "
                       "68.3 % bounds; computed %2")
            .arg(result.samples)
            .arg(nowUtc()));
}

// Both texts go into one arg() call, which fills them in a single pass, so a "%1" inside the
// message stays as it is.
void TrendsWindow::showStabilityFailure(const QString& message) {
    // The last curve stays; the caption says it is not this run's latest.
    Stability->setCaption(
        QStringLiteral("Overlapping Allan deviation of this run: not computed %1 (%2)").arg(nowUtc(), message));
}

}  // namespace orvanel
