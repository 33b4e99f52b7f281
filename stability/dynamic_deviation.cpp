#include "stability/dynamic_deviation.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace orvanel {

DynamicDeviation dynamicAllanDeviation(const std::vector<double>& y, double tau0, std::size_t positions,
                                       const analysis::ProgressHook& progress) {
    using namespace analysis;
    DynamicDeviation result;
    result.tau0 = tau0;
    const std::size_t size = y.size();
    result.window = std::min(size, std::max<std::size_t>(32, size / 5));
    if (result.window < 32 || positions == 0) return result;
    const std::size_t span = size - result.window;
    const std::size_t step =
        positions > 1 ? std::max<std::size_t>(1, (span + positions - 2) / (positions - 1)) : span + 1;
    const std::vector<std::int64_t> factors =
        averagingFactors(TauSpacing::Octave, static_cast<std::int64_t>(result.window / 4));
    for (std::int64_t m : factors) result.taus.push_back(static_cast<double>(m) * tau0);
    for (std::size_t start = 0; start <= span; start += step)
        result.starts.push_back(static_cast<double>(start) * tau0);
    result.sigma.assign(result.starts.size(), std::vector<double>(factors.size(), NAN));
    const auto rows = dynamicDeviation(y, tau0, static_cast<std::int64_t>(result.window),
                                       static_cast<std::int64_t>(step), Statistic::Oadev, factors, progress);
    for (const DynamicRow& row : rows) {
        const auto f = std::lower_bound(factors.begin(), factors.end(), row.point.af);
        const auto w = static_cast<std::size_t>(row.start) / step;
        if (f != factors.end() && w < result.sigma.size() && row.point.sigma > 0)
            result.sigma[w][static_cast<std::size_t>(f - factors.begin())] = row.point.sigma;
    }
    return result;
}

namespace {

// A colour map that stays ordered in lightness for every kind of colour vision, dark to light.
QColor mapColour(double t) {
    static const QColor stops[] = {QColor(68, 1, 84), QColor(59, 82, 139), QColor(33, 145, 140),
                                   QColor(94, 201, 98), QColor(253, 231, 37)};
    t = std::clamp(t, 0.0, 1.0) * (std::size(stops) - 1);
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(t), std::size(stops) - 2);
    const double f = t - static_cast<double>(i);
    const QColor &a = stops[i], &b = stops[i + 1];
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f));
}

QString decade(double exponent) {
    return QString::asprintf("%.0e", std::pow(10.0, exponent));
}

}  // namespace

DynamicDeviationView::DynamicDeviationView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DynamicDeviationView"));
    setMinimumSize(320, 240);
}

void DynamicDeviationView::setDeviation(DynamicDeviation deviation, const QString& title) {
    m_deviation = std::move(deviation);
    m_title = title;
    m_low = INFINITY;
    m_high = -INFINITY;
    for (const auto& row : m_deviation.sigma)
        for (double s : row)
            if (s > 0) {
                m_low = std::min(m_low, std::log10(s));
                m_high = std::max(m_high, std::log10(s));
            }
    if (!(m_low <= m_high)) m_low = m_high = 0;
    if (m_high - m_low < 0.1) m_high = m_low + 0.1;
    update();
}

void DynamicDeviationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor text = palette().color(QPalette::Text);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(text);
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    p.drawText(QRect(0, 4, width(), line), Qt::AlignHCenter, m_title);
    const DynamicDeviation& d = m_deviation;
    if (d.empty()) {
        p.drawText(rect(), Qt::AlignCenter,
                   QStringLiteral("No dynamic ADEV: the record has fewer than 32 values."));
        return;
    }
    // Room for the tau labels and title on the left, the colour bar, its labels and title on the right.
    const int left = metrics.horizontalAdvance(QStringLiteral("1e+00")) + line + 14;
    const int right = 16 + 14 + 6 + metrics.horizontalAdvance(QStringLiteral("1e-00")) + 2 * line;
    const QRect plot(left, 2 * line + 8, width() - left - right, height() - 5 * line - 16);
    if (plot.width() < 20 || plot.height() < 20) return;

    // A column per window, a row per tau, each cell the colour of its deviation.
    const std::size_t columns = d.starts.size(), rows = d.taus.size();
    const double cellWidth = double(plot.width()) / double(columns),
                 cellHeight = double(plot.height()) / double(rows);
    for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t r = 0; r < rows; ++r) {
            const double s = d.sigma[c][r];
            const QRectF cell(plot.left() + double(c) * cellWidth,
                              plot.bottom() + 1 - double(r + 1) * cellHeight, cellWidth + 0.5,
                              cellHeight + 0.5);
            if (s > 0) p.fillRect(cell, mapColour((std::log10(s) - m_low) / (m_high - m_low)));
        }
    p.setPen(text);
    p.drawRect(plot.adjusted(0, 0, -1, -1));

    // tau up the left at its decades (rows are octaves: a decade lies between them).
    const double lowTau = std::log2(d.taus.front()), octaves = double(rows);
    for (int k = int(std::ceil(std::log10(d.taus.front()))); k <= int(std::floor(std::log10(d.taus.back())));
         ++k) {
        const double y = plot.bottom() + 1 - (k * std::log2(10.0) - lowTau + 0.5) / octaves * plot.height();
        p.drawLine(QPointF(plot.left() - 4, y), QPointF(plot.left(), y));
        p.drawText(QRectF(0, y - line / 2.0, plot.left() - 6, line), Qt::AlignRight | Qt::AlignVCenter,
                   decade(k));
    }
    p.save();
    p.translate(line / 2.0 + 2, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, -line / 2, plot.height(), line), Qt::AlignCenter,
               QStringLiteral("Averaging time tau (s)"));
    p.restore();

    // The middle of each window across, in hours or days.
    const double span = d.starts.back() + double(d.window) * d.tau0;
    const double unit = span > 3 * 86400 ? 86400 : 3600;
    const double half = double(d.window) * d.tau0 / 2;
    for (int t = 0; t <= 4; ++t) {
        const std::size_t c = (columns - 1) * std::size_t(t) / 4;
        const double x = plot.left() + (double(c) + 0.5) * cellWidth;
        p.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
        p.drawText(QRectF(x - 40, plot.bottom() + 5, 80, line), Qt::AlignHCenter,
                   QString::number((d.starts[c] + half) / unit, 'f', 1));
    }
    p.drawText(QRect(plot.left(), plot.bottom() + line + 8, plot.width(), line), Qt::AlignHCenter,
               QStringLiteral("Middle of the window (%1 from the first value)")
                   .arg(unit == 86400 ? QStringLiteral("days") : QStringLiteral("h")));

    // The colour bar with the deviation's decades.
    const QRect bar(plot.right() + 16, plot.top(), 14, plot.height());
    for (int y = 0; y < bar.height(); ++y)
        p.fillRect(QRect(bar.left(), bar.bottom() - y, bar.width(), 1),
                   mapColour(double(y) / std::max(1, bar.height() - 1)));
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    for (int k = int(std::ceil(m_low)); k <= int(std::floor(m_high)); ++k) {
        const double y = bar.bottom() - (k - m_low) / (m_high - m_low) * bar.height();
        p.drawLine(QPointF(bar.right(), y), QPointF(bar.right() + 4, y));
        p.drawText(QPointF(bar.right() + 6, y + metrics.ascent() / 2.0), decade(k));
    }
    p.save();
    p.translate(width() - line / 2.0 - 2, plot.center().y());
    p.rotate(90);
    p.drawText(QRect(-plot.height() / 2, -line / 2, plot.height(), line), Qt::AlignCenter,
               QStringLiteral("Overlapping ADEV"));
    p.restore();
}

}  // namespace orvanel
