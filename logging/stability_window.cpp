/*
 * Reads a log or data file, computes stability statistics from it on a worker thread, and shows
 * them as a log-log chart with error bars and as a table, both of which can be exported. compute()
 * checks the settings on the window's thread and starts the worker; the worker touches no widget,
 * but posts its progress and finally an Outcome back through queued calls. finished() joins the
 * thread and, on success, moves the results into m_data and m_points. From there showResults() and
 * drawChart() rebuild the table and chart for the ticked statistics, without computing again. The
 * position of a statistic in kAllStatistics is the shared index for its colour and its tick box.
 */
#include "logging/stability_window.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QSplitter>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QScatterSeries>
#include <cmath>

#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/handler.h"

namespace orvanel {

using namespace analysis;

namespace {

// One colour for each place in kAllStatistics, used for the tick box, the table's first column,
// the line, the marks and the bars. A change of that list's order or length must be matched here.
const QColor kColours[] = {QColor(0, 0, 200),   QColor(200, 0, 0),   QColor(0, 140, 0), QColor(150, 0, 150),
                           QColor(200, 120, 0), QColor(0, 150, 150), QColor(90, 90, 90)};

// Turns a statistic into the index shared by kColours and CheckBox_Statistic. One that is not in
// the list gets 0, a valid index, and so the first entry's colour and box.
int indexOf(Statistic s) {
    for (int i = 0; i < 7; ++i)
        if (kAllStatistics[i] == s) return i;
    return 0;
}

// The 68.3 % bounds of every point as vertical bars with caps, drawn over the chart's plot area at
// the places its axes give.
class ErrorBars : public QGraphicsItem {
public:
    // The limits are in the axes' own units, not pixels. The series is not owned: it tells
    // mapToPosition which axes to use, so it must still exist whenever the bars are painted.
    struct Bar {
        QAbstractSeries* series;
        double tau, low, high;
        QColor colour;
    };
    // Being a child of the chart, the item is deleted with it. The raised z value puts the bars
    // above the chart's other children.
    explicit ErrorBars(QChart* chart) : QGraphicsItem(chart), m_chart(chart) { setZValue(10); }
    void setBars(std::vector<Bar> bars) {
        prepareGeometryChange();
        m_bars = std::move(bars);
        update();
    }
    // The plot area with four pixels to spare, a little more than the three by which a cap reaches
    // to either side.
    QRectF boundingRect() const override { return m_chart->plotArea().adjusted(-4, -4, 4, 4); }
    // Positions are worked out from the axes at each painting, so the bars follow a resize or a
    // new range without being set again. The clip keeps a bar that runs out of the range from
    // crossing the labels.
    void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
        painter->save();
        painter->setClipRect(m_chart->plotArea());
        for (const Bar& b : m_bars) {
            const QPointF top = m_chart->mapToPosition(QPointF(b.tau, b.high), b.series);
            const QPointF bottom = m_chart->mapToPosition(QPointF(b.tau, b.low), b.series);
            painter->setPen(QPen(b.colour, 1.2));
            painter->drawLine(top, bottom);
            painter->drawLine(top - QPointF(3, 0), top + QPointF(3, 0));
            painter->drawLine(bottom - QPointF(3, 0), bottom + QPointF(3, 0));
        }
        painter->restore();
    }

private:
    QChart* m_chart;
    std::vector<Bar> m_bars;
};

QString formatNumber(double v, int digits) {
    return QString::number(v, 'g', digits);
}

// Replaces what the file held. A short write counts as a failure, and the flush is part of the
// test because a full disk may not show until the buffered bytes go out.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw Error(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
}

}  // namespace

// What one run hands from the worker to the window. The worker fills it completely before posting
// it, so no lock is needed; the data and points are to be used only when there is neither an error
// nor a cancellation.
struct TForm_Stability::Outcome {
    FrequencyData data;
    std::vector<StabilityPoint> points;
    QString error;
    bool cancelled = false;
};

TForm_Stability::TForm_Stability(QWidget* parent) : TForm(parent) {
    setObjectName(QStringLiteral("Form_Stability"));
    setWindowTitle(QStringLiteral("Frequency Stability"));
    // Without this flag a widget with a parent would be drawn inside that parent instead of as a
    // window of its own.
    if (parent) setWindowFlags(Qt::Window);
    setFont(uiFont(12));
    resize(1180, 660);

    Button_Open = new QPushButton(QStringLiteral("Open..."), this);
    Button_Open->setObjectName(QStringLiteral("Button_Open"));
    Button_Open->setToolTip(QStringLiteral("Chooses a log file or a data file with one number a line."));
    Label_File = new QLabel(QStringLiteral("No file"), this);
    Label_File->setObjectName(QStringLiteral("Label_File"));
    Label_File->setMinimumWidth(200);
    ComboBox_Input = new QComboBox(this);
    ComboBox_Input->setObjectName(QStringLiteral("ComboBox_Input"));
    // compute() switches on the index of these entries, and index 3 enables the nominal frequency,
    // so their order must not change alone.
    ComboBox_Input->addItems({QStringLiteral("Automatic"), QStringLiteral("Log"),
                              QStringLiteral("Fractional frequency"), QStringLiteral("Frequency in Hz"),
                              QStringLiteral("Phase in s")});
    Edit_Nominal = new QLineEdit(this);
    Edit_Nominal->setObjectName(QStringLiteral("Edit_Nominal"));
    Edit_Nominal->setPlaceholderText(QStringLiteral("nominal Hz"));
    Edit_Nominal->setText(QStringLiteral("10000000"));
    Edit_Nominal->setMaximumWidth(100);
    Edit_Nominal->setEnabled(false);  // for frequency in Hz only
    connect(ComboBox_Input, &QComboBox::currentIndexChanged, Edit_Nominal,
            [this](int index) { Edit_Nominal->setEnabled(index == 3); });
    Edit_Tau0 = new QLineEdit(this);
    Edit_Tau0->setObjectName(QStringLiteral("Edit_Tau0"));
    Edit_Tau0->setPlaceholderText(QStringLiteral("tau0 s (16 / 1)"));
    Edit_Tau0->setMaximumWidth(110);
    ComboBox_Taus = new QComboBox(this);
    ComboBox_Taus->setObjectName(QStringLiteral("ComboBox_Taus"));
    // The index is cast straight to TauSpacing in compute(), so these entries must stay in the
    // order of that enumeration.
    ComboBox_Taus->addItems({QStringLiteral("Octave"), QStringLiteral("Decade"), QStringLiteral("All")});
    Button_Compute = new QPushButton(QStringLiteral("Compute"), this);
    Button_Compute->setObjectName(QStringLiteral("Button_Compute"));
    Button_Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Button_Cancel->setObjectName(QStringLiteral("Button_Cancel"));
    Button_Cancel->setEnabled(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // Progress is counted in thousandths: reading takes the first 400 and computing the other 600.
    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximumWidth(160);

    auto* top = new QHBoxLayout;
    top->addWidget(Button_Open);
    top->addWidget(Label_File, 1);
    top->addWidget(new QLabel(QStringLiteral("Data:"), this));
    top->addWidget(ComboBox_Input);
    top->addWidget(Edit_Nominal);
    top->addWidget(new QLabel(QStringLiteral("tau0:"), this));
    top->addWidget(Edit_Tau0);
    top->addWidget(new QLabel(QStringLiteral("Factors:"), this));
    top->addWidget(ComboBox_Taus);
    top->addWidget(Button_Compute);
    top->addWidget(Button_Cancel);
    top->addWidget(ProgressBar1);

    auto* picks = new QHBoxLayout;
    // The box for kAllStatistics[i] goes to place i, which is what lets indexOf() find it again
    // from a point.
    for (int i = 0; i < 7; ++i) {
        const Statistic s = kAllStatistics[i];
        auto* box = new QCheckBox(statisticTitle(s), this);
        box->setObjectName(QStringLiteral("CheckBox_") + statisticName(s));
        box->setChecked(s == Statistic::Oadev || s == Statistic::Mdev || s == Statistic::Hdev ||
                        s == Statistic::Totdev);
        setPaletteColour(box, QPalette::WindowText, kColours[i]);
        CheckBox_Statistic[static_cast<std::size_t>(i)] = box;
        picks->addWidget(box);
        // Connected after the first setChecked, so building the window does not set off
        // showResults(). Later ticks filter the points already computed.
        connect(box, &QCheckBox::toggled, this, [this] { runHandler([this] { showResults(); }); });
    }
    picks->addStretch(1);
    Label_Status = new QLabel(this);
    Label_Status->setObjectName(QStringLiteral("Label_Status"));
    picks->addWidget(Label_Status);

    auto* chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    Chart1 = new QChartView(chart, this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setRenderHint(QPainter::Antialiasing);
    Chart1->setMinimumSize(560, 400);
    // Not kept in a member: the chart owns it, and it is found again among the chart's child items
    // when bars are set or the plot area moves.
    new ErrorBars(chart);

    Table1 = new QTableWidget(0, 9, this);
    Table1->setObjectName(QStringLiteral("Table1"));
    Table1->setHorizontalHeaderLabels({QStringLiteral("Statistic"), QStringLiteral("AF"),
                                       QStringLiteral("Tau s"), QStringLiteral("n"), QStringLiteral("Alpha"),
                                       QStringLiteral("Noise"), QStringLiteral("Sigma min"),
                                       QStringLiteral("Sigma"), QStringLiteral("Sigma max")});
    Table1->verticalHeader()->setVisible(false);
    Table1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table1->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(Chart1);
    splitter->addWidget(Table1);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto* exports = new QHBoxLayout;
    Button_ExportCsv = new QPushButton(QStringLiteral("Export Table (CSV)..."), this);
    Button_ExportCsv->setObjectName(QStringLiteral("Button_ExportCsv"));
    Button_ExportPng = new QPushButton(QStringLiteral("Export Chart (PNG)..."), this);
    Button_ExportPng->setObjectName(QStringLiteral("Button_ExportPng"));
    Button_ExportSvg = new QPushButton(QStringLiteral("Export Chart (SVG)..."), this);
    Button_ExportSvg->setObjectName(QStringLiteral("Button_ExportSvg"));
    Button_ExportSeries = new QPushButton(QStringLiteral("Export Frequency Series..."), this);
    Button_ExportSeries->setObjectName(QStringLiteral("Button_ExportSeries"));
    Button_ExportSeries->setToolTip(QStringLiteral("Fractional frequency, one value a line, nan for a gap."));
    for (QPushButton* b : {Button_ExportCsv, Button_ExportPng, Button_ExportSvg, Button_ExportSeries}) {
        b->setEnabled(false);
        exports->addWidget(b);
    }
    exports->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(picks);
    layout->addWidget(splitter, 1);
    layout->addLayout(exports);

    // Starts in the folder of the data file and gives an empty path when the user cancels, which
    // exportWith() takes as nothing to do.
    chooseSaveFile = [this](const QString& title, const QString& filter) {
        return QFileDialog::getSaveFileName(this, title, QFileInfo(m_path).absolutePath(), filter);
    };

    connect(Button_Open, &QPushButton::clicked, this, [this] {
        runHandler([this] {
            OpenFileRequest request{QStringLiteral("Open Log or Data File"),
                                    m_path.isEmpty() ? QDir::currentPath() : QFileInfo(m_path).absolutePath(),
                                    m_path, QString(), QStringLiteral("*.*")};
            if (const auto path = dialogs().openFile(request)) openFile(*path);
        });
    });
    onClick(Button_Compute, this, [this] { compute(); });
    connect(Button_Cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(Button_ExportCsv, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Table"), QStringLiteral("CSV (*.csv)"),
                   &TForm_Stability::exportCsv);
    });
    connect(Button_ExportPng, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Chart"), QStringLiteral("PNG (*.png)"),
                   &TForm_Stability::exportPng);
    });
    connect(Button_ExportSvg, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Chart"), QStringLiteral("SVG (*.svg)"),
                   &TForm_Stability::exportSvg);
    });
    connect(Button_ExportSeries, &QPushButton::clicked, this, [this] {
        exportWith(QStringLiteral("Export Frequency Series"), QStringLiteral("Text (*.txt)"),
                   &TForm_Stability::exportSeries);
    });
    // The bars are placed by the plot area but are not part of the chart's own layout, so they are
    // repainted when that area changes.
    connect(chart, &QChart::plotAreaChanged, this, [chart] {
        for (QGraphicsItem* item : chart->childItems())
            if (auto* bars = dynamic_cast<ErrorBars*>(item)) bars->update();
    });
    drawChart();
}

// The worker's function holds this window's pointer, so the window must wait for it to end. The
// flag is set first to keep the wait short. Calls the worker has queued but that have not run are
// dropped with their receiver.
TForm_Stability::~TForm_Stability() {
    if (m_cancelled) *m_cancelled = true;
    if (m_thread.joinable()) m_thread.join();
}

// The path is set first because compute() reads it, both as the file to open and to tell whether
// one has been chosen.
void TForm_Stability::openFile(const QString& path) {
    m_path = path;
    Label_File->setText(QDir::toNativeSeparators(path));
    Label_File->setToolTip(QDir::toNativeSeparators(path));
    compute();
}

// The settings are checked in full before a button or the status changes, so a rejected entry
// throws and leaves the window and its results as they were.
void TForm_Stability::compute() {
    if (busy()) return;
    if (m_path.isEmpty()) throw Error(QStringLiteral("Choose a log or data file first"));
    InputOptions options;
    // Index 0, Automatic, changes nothing and leaves the kind at the default of InputOptions.
    // Indexes 2 and 3 are both frequency; what tells them apart is that 3 also gives a nominal
    // value.
    switch (ComboBox_Input->currentIndex()) {
        case 1:
            options.kind = InputKind::Log;
            break;
        case 2:
            options.kind = InputKind::Frequency;
            break;
        case 3: {
            options.kind = InputKind::Frequency;
            bool ok = false;
            const double nominal = QLocale::c().toDouble(Edit_Nominal->text().trimmed(), &ok);
            // Written as a negation so that NaN is refused along with zero and negative numbers.
            // The C locale takes a point as the decimal sign whatever the system's setting.
            if (!ok || !(nominal > 0))
                throw Error(QStringLiteral("The nominal frequency must be a positive number of Hz"));
            options.nominal = nominal;
            break;
        }
        case 4:
            options.kind = InputKind::Phase;
            break;
        default:
            break;
    }
    // An empty field is not an error: tau0 then keeps the default of InputOptions.
    if (!Edit_Tau0->text().trimmed().isEmpty()) {
        bool ok = false;
        const double tau0 = QLocale::c().toDouble(Edit_Tau0->text().trimmed(), &ok);
        if (!ok || !(tau0 > 0)) throw Error(QStringLiteral("tau0 must be a positive number of seconds"));
        options.tau0 = tau0;
    }
    const auto spacing = static_cast<TauSpacing>(ComboBox_Taus->currentIndex());

    // Each run gets a flag of its own, shared with its worker, so a cancellation of an earlier run
    // cannot stop this one. The thread member must not be joinable when the new thread is assigned
    // to it, or the program would end; finished() has joined the last one by then.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    Button_Compute->setEnabled(false);
    Button_Open->setEnabled(false);
    Button_Cancel->setEnabled(true);
    setProgress(0);
    Label_Status->setText(QStringLiteral("Reading..."));
    // Every statistic is computed, so that ticking one later shows it at once.
    m_thread = std::thread([this, path = m_path, options, spacing, cancelled = m_cancelled] {
        auto outcome = std::make_shared<Outcome>();
        // Widgets may be touched only on their own thread, so the value travels there as a queued
        // call.
        auto post = [this](int permille) {
            QMetaObject::invokeMethod(
                this, [this, permille] { setProgress(permille); }, Qt::QueuedConnection);
        };
        int last = -1;
        // Posts a value only when it differs from the last one. The hook may report far more often
        // than the bar can show, and this keeps the window's event queue from filling with equal
        // steps.
        auto step = [&](int permille) {
            if (permille != last) post(last = permille);
        };
        try {
            // With 50 of 200 done this gives 400 * 50 / 200 = 100. An unknown or zero total gives
            // 0 instead of a division by zero.
            ProgressHook reading{[&](std::int64_t done, std::int64_t total) {
                                     step(static_cast<int>(total > 0 ? 400 * done / total : 0));
                                 },
                                 cancelled.get()};
            outcome->data = readFrequencyData(path, options, reading);
            const StabilityAnalysis analysis(outcome->data.y, outcome->data.tau0);
            // The averaging factors are made once for all statistics, up to the largest that any
            // of them allows for this number of values.
            std::int64_t largest = 0;
            for (Statistic s : kAllStatistics)
                largest = std::max(largest, maxAveragingFactor(s, analysis.size()));
            ProgressHook computing{
                [&](std::int64_t done, std::int64_t total) {
                    // Continues where reading left off: half done gives 400 + 300 = 700. A total
                    // of 0 is taken as 1 to avoid dividing by zero.
                    step(static_cast<int>(400 + 600 * done / std::max<std::int64_t>(total, 1)));
                },
                cancelled.get()};
            outcome->points = analysis.compute({std::begin(kAllStatistics), std::end(kAllStatistics)},
                                               averagingFactors(spacing, largest), computing);
        } catch (const InputError& e) {
            // An exception that leaves a thread's function ends the program, so a failure is
            // carried back as text and reported by finished().
            outcome->error = e.message();
        } catch (const std::exception& e) {
            outcome->error = QString::fromLocal8Bit(e.what());
        }
        // Read after the catch clauses, so a run that was stopped counts as cancelled whether the
        // work returned early or threw.
        outcome->cancelled = cancelled->load();
        QMetaObject::invokeMethod(
            this, [this, outcome] { finished(outcome); }, Qt::QueuedConnection);
    });
}

// Only asks the worker to stop. The buttons change back when finished() runs, not here.
void TForm_Stability::cancel() {
    if (m_cancelled) *m_cancelled = true;
}

void TForm_Stability::setProgress(int permille) {
    if (busy()) ProgressBar1->setValue(permille);
}

// Runs on the window's thread. Posting this call is the last thing the worker does, so the join
// has next to nothing to wait for, and it makes the thread member ready for the next run.
void TForm_Stability::finished(std::shared_ptr<Outcome> outcome) {
    if (m_thread.joinable()) m_thread.join();
    Button_Compute->setEnabled(true);
    Button_Open->setEnabled(true);
    Button_Cancel->setEnabled(false);
    const QString file = QFileInfo(m_path).fileName();
    // Tested before the error, so that a message caused by stopping is not reported. m_data and
    // m_points are left alone, and with them the table and chart.
    if (outcome->cancelled) {
        ProgressBar1->setValue(0);
        Label_Status->setText(QStringLiteral("Cancelled; the results shown are those before."));
    } else if (!outcome->error.isEmpty()) {
        ProgressBar1->setValue(0);
        Label_Status->setText(QStringLiteral("No results: see the message."));
        // The signal goes out before the message is reported, and the return keeps it from being
        // sent a second time at the end.
        emit computationFinished();
        reportError(QStringLiteral("%1: %2").arg(file, outcome->error));
        return;
    } else {
        ProgressBar1->setValue(1000);
        m_data = std::move(outcome->data);
        m_points = std::move(outcome->points);
        // Indexed by the number of the InputKind, so the names must stand in the order of that
        // enumeration.
        const char* kinds[] = {"log", "frequency", "phase"};
        QString status = QStringLiteral("%1: %2 values at %3 s, %4 gaps")
                             .arg(QLatin1String(kinds[static_cast<int>(m_data.kind)]))
                             .arg(m_data.y.size())
                             .arg(m_data.tau0)
                             .arg(m_data.gaps);
        if (m_data.kind == InputKind::Log)
            status += QStringLiteral(" (%1 lines, %2 in holdover)").arg(m_data.lines).arg(m_data.holdover);
        Label_Status->setText(status);
        showResults();
    }
    emit computationFinished();
}

// Collects pointers into m_points instead of copies. They hold because nothing here changes
// m_points before the last row is filled. With no box ticked the table is emptied.
void TForm_Stability::showResults() {
    std::vector<const StabilityPoint*> shown;
    for (const auto& p : m_points)
        if (CheckBox_Statistic[static_cast<std::size_t>(indexOf(p.statistic))]->isChecked())
            shown.push_back(&p);
    Table1->setRowCount(static_cast<int>(shown.size()));
    for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
        const StabilityPoint& p = *shown[static_cast<std::size_t>(row)];
        const QString cells[] = {statisticTitle(p.statistic),
                                 QString::number(p.af),
                                 formatNumber(p.tau, 6),
                                 QString::number(p.n),
                                 QString::number(p.alpha),
                                 noiseName(p.alpha),
                                 QString::number(p.sigmaMin, 'e', 3),
                                 QString::number(p.sigma, 'e', 3),
                                 QString::number(p.sigmaMax, 'e', 3)};
        for (int c = 0; c < 9; ++c) {
            // The table takes ownership of the item and deletes the one that stood in the cell
            // before.
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 0) item->setForeground(kColours[indexOf(p.statistic)]);
            // Columns 0 and 5 hold words and stay on the left; the numbers are set to the right.
            if (c != 0 && c != 5) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            Table1->setItem(row, c, item);
        }
    }
    // These three depend on there being computed points, not on what is ticked, while the series
    // needs just the values read.
    const bool any = !m_points.empty();
    Button_ExportCsv->setEnabled(any);
    Button_ExportPng->setEnabled(any);
    Button_ExportSvg->setEnabled(any);
    Button_ExportSeries->setEnabled(!m_data.y.empty());
    drawChart();
}

// Builds the series and axes anew each time instead of updating them. The chart and its ErrorBars
// item stay.
void TForm_Stability::drawChart() {
    QChart* chart = Chart1->chart();
    chart->removeAllSeries();
    // removeAxis() gives the axis back to the caller, so it must be deleted here.
    // removeAllSeries() above has already deleted the series themselves, and the bars go on
    // pointing to them until the end of this method.
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;
    }
    chart->setTitle(m_path.isEmpty()
                        ? QStringLiteral("Frequency stability")
                        : QStringLiteral("Frequency stability of %1").arg(QFileInfo(m_path).fileName()));
    auto* x = new QLogValueAxis;
    x->setBase(10);
    x->setLabelFormat(QStringLiteral("%g"));
    x->setTitleText(QStringLiteral("Averaging time tau (s)"));
    x->setMinorTickCount(8);
    auto* y = new QLogValueAxis;
    y->setBase(10);
    y->setLabelFormat(QStringLiteral("%.0e"));
    y->setTitleText(QStringLiteral("Deviation sigma(tau)"));
    y->setMinorTickCount(8);
    for (auto* axis : {x, y}) {
        QPen grid = axis->gridLinePen();
        grid.setColor(QColor(150, 150, 150));
        axis->setGridLinePen(grid);
        QPen minor = axis->minorGridLinePen();
        minor.setColor(QColor(225, 225, 225));
        axis->setMinorGridLinePen(minor);
    }
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);

    // Starting from opposite infinities makes the first point set both ends, and leaves tauLow
    // above tauHigh when nothing is drawn, which is the test further down.
    double tauLow = INFINITY, tauHigh = -INFINITY, low = INFINITY, high = -INFINITY;
    std::vector<ErrorBars::Bar> bars;
    for (int i = 0; i < 7; ++i) {
        if (!CheckBox_Statistic[static_cast<std::size_t>(i)]->isChecked()) continue;
        QLineSeries* line = nullptr;
        QScatterSeries* marks = nullptr;
        for (const auto& p : m_points) {
            // A logarithmic axis has no place for zero or less. The negated test drops NaN as
            // well.
            if (p.statistic != kAllStatistics[i] || !(p.sigma > 0)) continue;
            // Made at the first point that can be drawn, so a ticked statistic without one adds no
            // empty legend entry. The series must be in the chart before the axes are attached.
            if (!line) {
                line = new QLineSeries;
                line->setName(statisticTitle(p.statistic));
                line->setPen(QPen(kColours[i], 1.5));
                marks = new QScatterSeries;
                marks->setColor(kColours[i]);
                marks->setBorderColor(kColours[i]);
                marks->setMarkerSize(6);
                chart->addSeries(line);
                chart->addSeries(marks);
                for (auto* s : std::initializer_list<QAbstractSeries*>{line, marks}) {
                    s->attachAxis(x);
                    s->attachAxis(y);
                }
            }
            line->append(p.tau, p.sigma);
            marks->append(p.tau, p.sigma);
            // A lower bound of zero or less cannot be drawn on the logarithmic axis, so the bar
            // then starts at the deviation itself.
            bars.push_back({line, p.tau, p.sigmaMin > 0 ? p.sigmaMin : p.sigma, p.sigmaMax, kColours[i]});
            tauLow = std::min(tauLow, p.tau);
            tauHigh = std::max(tauHigh, p.tau);
            low = std::min(low, p.sigmaMin > 0 ? p.sigmaMin : p.sigma);
            high = std::max(high, p.sigmaMax);
        }
        if (marks) {
            // One legend entry per statistic: the line's.
            for (auto* marker : chart->legend()->markers(marks)) marker->setVisible(false);
        }
    }
    // Taus from 16 to 4096 give an axis from 10 to 10000. The factor 1.0001 matters when the
    // largest tau is a power of ten: 1000 becomes 1000.1 and the axis ends at 10000, so the point
    // is off the edge and a lone tau of 1 still gets a range from 1 to 10.
    if (tauLow <= tauHigh) {
        // Whole decades, so that the major grid lines mark them.
        x->setRange(std::pow(10, std::floor(std::log10(tauLow))),
                    std::pow(10, std::ceil(std::log10(tauHigh * 1.0001))));
        // Bounds of 3e-12 and 2e-10 give an axis from 1e-12 to 1e-9.
        y->setRange(std::pow(10, std::floor(std::log10(low))), std::pow(10, std::ceil(std::log10(high))));
    } else {
        // With nothing to draw the axes still need a positive range, as on the first call from the
        // constructor.
        x->setRange(1, 1e4);
        y->setRange(1e-12, 1e-8);
    }
    // Done even when there are no bars, since this is what clears the pointers to the deleted
    // series. The list is moved out, which suits the single ErrorBars item the constructor adds.
    for (QGraphicsItem* item : chart->childItems())
        if (auto* errorBars = dynamic_cast<ErrorBars*>(item)) errorBars->setBars(std::move(bars));
}

// The common path of the four export buttons: ask for a file, then call the given method. Both
// happen inside runHandler, so an Error from the saving reaches it and not Qt's event loop.
void TForm_Stability::exportWith(const QString& title, const QString& filter,
                                 void (TForm_Stability::*save)(const QString&) const) {
    runHandler([&] {
        const QString path = chooseSaveFile(title, filter);
        if (!path.isEmpty()) (this->*save)(path);
    });
}

// Writes the points of the ticked statistics, the same choice showResults() makes for the table,
// but at the precision of formatCsv() and not of the cells.
void TForm_Stability::exportCsv(const QString& path) const {
    std::vector<StabilityPoint> shown;
    for (const auto& p : m_points)
        if (CheckBox_Statistic[static_cast<std::size_t>(indexOf(p.statistic))]->isChecked())
            shown.push_back(p);
    writeFile(path, formatCsv(shown));
}

// Saves the pixels of the view as it stands, so the size of the window decides the size of the
// picture.
void TForm_Stability::exportPng(const QString& path) const {
    if (!Chart1->grab().save(path, "PNG"))
        throw Error(QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path)));
}

void TForm_Stability::exportSvg(const QString& path) const {
    QSvgGenerator svg;
    svg.setFileName(path);
    // Size and view box are both those of the view, so one unit in the drawing is one pixel of the
    // widget.
    svg.setSize(Chart1->size());
    svg.setViewBox(QRect(QPoint(0, 0), Chart1->size()));
    svg.setTitle(Chart1->chart()->title());
    QPainter painter;
    if (!painter.begin(&svg))
        throw Error(QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path)));
    Chart1->render(&painter);
    // The generator finishes its file when the painter ends, so this must come before the size is
    // looked at. A missing file also has size 0 and is reported the same way.
    painter.end();
    if (!QFileInfo(path).size())
        throw Error(QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path)));
}

// Writes the values of the whole record, whatever is ticked.
void TForm_Stability::exportSeries(const QString& path) const {
    writeFile(path, formatFrequencySeries(m_data.y));
}

// One window is shared by all callers. The QPointer turns null when the window is deleted, for
// instance along with its owner, and the next call then makes a new one. While a window exists,
// the owner passed in is ignored.
TForm_Stability* stabilityWindow(QWidget* owner) {
    static QPointer<TForm_Stability> window;
    if (!window) window = new TForm_Stability(owner);
    return window;
}

}  // namespace orvanel
