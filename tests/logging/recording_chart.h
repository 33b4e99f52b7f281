/*
 * Notes the calls made on a chart as readable text and passes each one on to TChartfx, so that the
 * chart still works and paints. The overrides hand their name and arguments to record(), except
 * that values are merely counted: the count becomes an entry when another recorded call follows,
 * and calls() shows a count still open. An event filter counts the paints apart from this, and
 * clearCalls() leaves that number as it is.
 */
#pragma once
// The plot window's chart with a record of the calls the program makes on it, and of its paints.
#include <QEvent>
#include <QStringList>
#include <QVariant>
#include <QChartView>

#include "logging/chartfx3.h"

namespace orvanel::test {

class RecordingChart : public TChartfx {
public:
    // The filter sits on the viewport because a graphics view receives its paint events there, not
    // on the view itself.
    RecordingChart() { view()->viewport()->installEventFilter(this); }

    // One entry per call, e.g. "LineWidth(2)", "Title(2, Oscillator DAC value Trend)"; a run of
    // ThisValue calls is one entry that counts them, "ThisValue(4)".
    QStringList calls() const {
        QStringList text = m_calls;
        // Shows the open run without closing it, so calls() can be asked in the middle of a run
        // and later values still join the same count.
        if (m_valueRun > 0) text << QStringLiteral("ThisValue(%1)").arg(m_valueRun);
        return text;
    }
    void clearCalls() {
        m_calls.clear();
        m_valueRun = 0;
    }
    int paintCount() const { return m_paints; }

    // The comma makes both calls one statement; the entry is written before the chart acts on it.
    void setAutoIncrement(bool on) override { record("AutoIncrement", {on}), TChartfx::setAutoIncrement(on); }
    void setDecimals(std::int16_t d) override { record("Decimals", {int(d)}), TChartfx::setDecimals(d); }
    void setLineColor(std::uint32_t bgr) override { record("LineColor", {uint(bgr)}), TChartfx::setLineColor(bgr); }
    void setPointType(std::int16_t t) override { record("PointType", {int(t)}), TChartfx::setPointType(t); }
    void setLineWidth(std::int16_t w) override { record("LineWidth", {int(w)}), TChartfx::setLineWidth(w); }
    void setChartType(std::int16_t t) override { record("ChartType", {int(t)}), TChartfx::setChartType(t); }
    void setThisSerie(std::int16_t s) override { record("ThisSerie", {int(s)}), TChartfx::setThisSerie(s); }
    void setMargin(std::int16_t side, std::int16_t px) override {
        record("Margin", {int(side), int(px)}), TChartfx::setMargin(side, px);
    }
    void setLegendWidth(std::int16_t w) override { record("LegendWidth", {int(w)}), TChartfx::setLegendWidth(w); }
    void setTitle(std::int16_t side, const QString& text) override {
        record("Title", {int(side), text}), TChartfx::setTitle(side, text);
    }
    int OpenDataEx(std::int16_t kind, std::int32_t series, std::int32_t points) override {
        record("OpenDataEx", {int(kind), series, points});
        return TChartfx::OpenDataEx(kind, series, points);
    }
    void setThisPoint(std::int16_t p) override { record("ThisPoint", {int(p)}), TChartfx::setThisPoint(p); }
    // Counted only, since a plot may set a great many points and one entry for each would bury the
    // other calls.
    void setThisValue(double value) override {
        ++m_valueRun;
        TChartfx::setThisValue(value);
    }
    void setScale(std::int16_t index, double value) override {
        record("Scale", {int(index), value}), TChartfx::setScale(index, value);
    }
    bool CloseData(std::int16_t kind) override {
        record("CloseData", {int(kind)});
        return TChartfx::CloseData(kind);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event is only counted here; the base class still decides what becomes of it.
        if (watched == view()->viewport() && event->type() == QEvent::Paint) ++m_paints;
        return TChartfx::eventFilter(watched, event);
    }

private:
    void record(const char* member, const QVariantList& args) {
        // The finished run goes in ahead of the new call, which keeps the order: four values and
        // then CloseData give "ThisValue(4)" followed by the CloseData entry.
        if (m_valueRun > 0) m_calls << QStringLiteral("ThisValue(%1)").arg(m_valueRun);
        m_valueRun = 0;
        QStringList parts;
        for (const QVariant& a : args) {
            // Doubles are written with 17 significant digits, enough to tell any two apart, so a
            // scale that is off by the last bit shows: 0.1 appears as 0.10000000000000001.
            if (a.typeId() == QMetaType::Bool)
                parts << (a.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            else if (a.typeId() == QMetaType::Double)
                parts << QString::number(a.toDouble(), 'g', 17);
            else
                parts << a.toString();
        }
        m_calls << QString::fromLatin1(member) + QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }

    QStringList m_calls;
    qint64 m_valueRun = 0;
    int m_paints = 0;
};

}  // namespace orvanel::test
