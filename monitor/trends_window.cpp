#include "monitor/trends_window.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/handler.h"

namespace orvanel {

namespace {
constexpr qint64 kHourMs = 3600000;

QToolButton* spanButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setMinimumWidth(44);
    return button;
}

QString legend() {
    QString html;
    for (FllBand band : {FllBand::Locked, FllBand::Unlocked, FllBand::Disabled, FllBand::Holdover}) {
        html += QStringLiteral(
                    "<span "
                    "style=\"background-color:%1\">&nbsp;&nbsp;&nbsp;&nbsp;</span>&nbsp;%2&nbsp;&nbsp;&nbsp;")
                    .arg(TrendChart::bandColor(band).name(), QString::fromLatin1(fllBandName(band)));
    }
    return html;
}
}  // namespace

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
    LinesLabel = new QLabel(this);
    LinesLabel->setObjectName(QStringLiteral("LinesLabel"));

    Chart = new TrendChart(store, this);
    Readout = new QLabel(this);
    Readout->setObjectName(QStringLiteral("Readout"));
    auto* legendLabel = new QLabel(legend(), this);
    legendLabel->setObjectName(QStringLiteral("Legend"));
    Stability = new StabilityChart(this);
    Stability->setMinimumHeight(170);
    Stability->setMaximumHeight(220);
    StabilityWorker = new LiveStability(store, this);

    auto* spans = new QButtonGroup(this);
    spans->setExclusive(true);
    const std::pair<QToolButton*, qint64> choices[] = {{SpanHour, kHourMs},
                                                       {Span6Hours, 6 * kHourMs},
                                                       {Span24Hours, 24 * kHourMs},
                                                       {Span7Days, 7 * 24 * kHourMs},
                                                       {SpanAll, 0}};
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Span:"), this));
    for (const auto& [button, span] : choices) {
        spans->addButton(button);
        top->addWidget(button);
        const qint64 ms = span;
        connect(button, &QToolButton::clicked, this, [this, ms] { Chart->setSpan(ms); });
    }
    top->addSpacing(12);
    top->addWidget(ResetButton);
    top->addStretch(1);
    top->addWidget(LinesLabel);
    connect(ResetButton, &QPushButton::clicked, Chart, &TrendChart::reset);
    SpanAll->setChecked(true);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(legendLabel);
    bottom->addStretch(1);
    bottom->addWidget(Readout);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(Chart, 1);
    layout->addLayout(bottom);
    layout->addWidget(Stability);

    connect(Chart, &TrendChart::readoutChanged, Readout, &QLabel::setText);
    connect(StabilityWorker, &LiveStability::updated, this, &TrendsWindow::showStability);
    m_repaint.setSingleShot(true);
    m_repaint.setInterval(kRepaintMs);
    connect(&m_repaint, &QTimer::timeout, this, &TrendsWindow::repaintNow);
    Stability->setCaption(
        QStringLiteral("Overlapping Allan deviation: computed at the end of each averaging cycle"));
    repaintNow();
}

void TrendsWindow::storeChanged() {
    if (isVisible() && !m_repaint.isActive()) m_repaint.start();
}

void TrendsWindow::averagingCycleEnded() {
    // After the tick: taking the samples out of the store is the one part on this thread.
    if (isVisible()) QTimer::singleShot(0, StabilityWorker, &LiveStability::request);
}

void TrendsWindow::FormShow() {
    repaintNow();
    StabilityWorker->request();
}

void TrendsWindow::repaintNow() {
    LinesLabel->setText(m_store.appended() > m_store.size() ? QStringLiteral("%1 lines (%2 older dropped)")
                                                                  .arg(m_store.size())
                                                                  .arg(m_store.appended() - m_store.size())
                                                            : QStringLiteral("%1 lines").arg(m_store.size()));
    Chart->update();
}

void TrendsWindow::showStability(const StabilityResult& result) {
    Stability->setCurve(result.curve);
    Stability->setCaption(
        QStringLiteral("Overlapping Allan deviation of this run: %1 samples of 16 s (holdover left out), "
                       "68.3 % bounds; computed %2 UTC")
            .arg(result.samples)
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss"))));
}

}  // namespace orvanel
