// The metrics in prometheus-cpp's registry, written out in its text format by the recorder's own
// serving thread (metrics_server.h).
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <QDateTime>
#include <algorithm>
#include <functional>
#include <map>

#include "device/device_format.h"
#include "device/report_lines.h"
#include "platform/errors.h"
#include "recorder/metrics.h"
#include "recorder/metrics_server.h"

namespace orvanel::recorder {

namespace {
using GaugeFamily = prometheus::Family<prometheus::Gauge>;

// Taken when the program is loaded: the start that tells a restart from a counter reset.
const double kProcessStart = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

// A series that appears with its first value.
class LazyGauge {
public:
    LazyGauge() = default;
    LazyGauge(GaugeFamily& family, prometheus::Labels labels)
        : m_family(&family), m_labels(std::move(labels)) {}
    void set(double value) {
        if (!m_gauge) m_gauge = &m_family->Add(m_labels);
        m_gauge->Set(value);
    }
    // The value of a field, which stays as it was when the field's digits do not decode.
    void set(const std::function<double()>& field) {
        try {
            set(field());
        } catch (const ConvertError&) {
        }
    }

private:
    GaugeFamily* m_family = nullptr;
    prometheus::Labels m_labels;
    prometheus::Gauge* m_gauge = nullptr;
};

// One series per code, 1 for the code of the last line: all of them from the first known code.
class StateSet {
public:
    StateSet(GaugeFamily& family, const char* label, const std::map<char, std::string>& codes) {
        for (const auto& [code, value] : codes) m_series[code] = LazyGauge(family, {{label, value}});
    }
    void set(char code) {
        if (!m_series.count(code)) return;  // not one the device sends: the last one stands
        for (auto& [c, gauge] : m_series) gauge.set(c == code ? 1.0 : 0.0);
    }

private:
    std::map<char, LazyGauge> m_series;
};

class PrometheusMetrics : public Metrics {
public:
    PrometheusMetrics(const std::string& device, const std::string& version)
        : m_registry(std::make_shared<prometheus::Registry>()), m_device(device) {
        auto& up = gauges("orvanel_up", "1 while the serial port is open, else 0").Add({});
        m_up = &up;
        gauges("orvanel_recorder_build_info", "the recorder's version, as a label; always 1")
            .Add({{"version", version}})
            .Set(1);
        gauges("process_start_time_seconds", "Unix time at which the recorder started")
            .Add({})
            .Set(kProcessStart);

        m_fll = std::make_unique<StateSet>(
            gauges(
                "orvanel_fll_state",
                "1 for the FLL state of the last status line (L locked, U unlocked, D disabled, H holdover)"),
            "state", std::map<char, std::string>{{'L', "L"}, {'U', "U"}, {'D', "D"}, {'H', "H"}});
        m_alarm = std::make_unique<StateSet>(
            gauges("orvanel_alarm_latch",
                   "1 for the latched alarm of the last status line (U unlocked, B bottom rail, T top rail, "
                   "H holdover expired, none)"),
            "alarm",
            std::map<char, std::string>{{'U', "U"}, {'B', "B"}, {'T', "T"}, {'H', "H"}, {'.', "none"}});
        m_dac = single("orvanel_dac_value", "DAC value of the last status line, 0 to 16383");
        m_offset = single("orvanel_frequency_offset_ratio",
                          "fractional frequency offset of the last sample from the nominal 10 or 5 MHz");
        m_pulses =
            single("orvanel_sampled_pulses",
                   "pulses counted in the last 16-second window, modulo 65536 (26624 at exactly 10 MHz)");
        m_samples = single("orvanel_averaging_samples", "samples taken so far in the averaging cycle");
        m_accumulated = single("orvanel_accumulated_frequency_difference",
                               "accumulated frequency difference of the averaging cycle (sum or vote tally)");
        m_timestamp =
            single("orvanel_timestamp_windows",
                   "the device's timestamp counter: 16-second windows since it was cleared, modulo 65536");
        m_holdover =
            single("orvanel_holdover_windows", "windows counted in holdover, from the last status line");
        m_lastLine =
            single("orvanel_last_line_timestamp_seconds", "Unix time at which the last status line arrived");
        auto& parameters = gauges("orvanel_loop_parameter",
                                  "loop parameter of the last parameter report (S sample size, F coarse/fine "
                                  "threshold, L lock limit, "
                                  "H holdover limit, W holdover wait, N negate threshold)");
        for (const char c : {'S', 'F', 'L', 'H', 'W', 'N'})
            m_parameters[c] = LazyGauge(parameters, {{"parameter", {c}}});

        m_statusLines = &counter("orvanel_status_lines_total", "status lines received");
        m_parameterReports = &counter("orvanel_parameter_reports_total", "parameter report lines received");
        m_garbage = &counter("orvanel_garbage_reads_total", "received lines that were neither kind, dropped");
        m_reopens =
            &counter("orvanel_port_reopens_total", "times the port was opened again after it was lost");
        m_alarmClears = &counter("orvanel_alarm_clears_total", "clear-alarm commands sent to the device");
        auto& writes =
            counters("orvanel_file_write_errors_total", "lines that could not be written to a log file");
        for (const char* file : {"log", "csv"}) m_writeErrors[file] = &writes.Add({{"file", file}});
    }

    bool serve(const QString& address, QString& error) {
        m_server = MetricsServer::start(
            address, [this] { return text(); }, error);
        return m_server != nullptr;
    }

    int port() const override { return m_server ? m_server->port() : -1; }

    void setUp(bool open) override { m_up->Set(open ? 1 : 0); }

    void statusLine(const StatusLine& line, double unixSeconds) override {
        m_statusLines->Increment();
        m_lastLine.set(unixSeconds);
        m_fll->set(line.fllState());
        m_alarm->set(line.alarmLatch());
        m_dac.set([&] { return line.dacValue(); });
        m_pulses.set([&] { return line.sampledFrequency(); });
        m_offset.set([&] { return device_format::fractionalFrequency(line.sampledFrequency()); });
        m_samples.set([&] { return line.sampleCounter(); });
        m_accumulated.set([&] { return line.accumulatedFrequencyDifference(); });
        m_timestamp.set([&] { return line.timestamp(); });
        m_holdover.set([&] { return line.holdoverCounter(); });
    }

    void parameterLine(const ParameterLine& line) override {
        m_parameterReports->Increment();
        m_parameters['S'].set([&] { return line.S(); });
        m_parameters['F'].set([&] { return line.F(); });
        m_parameters['L'].set([&] { return line.L(); });
        m_parameters['H'].set([&] { return line.H(); });
        m_parameters['W'].set([&] { return line.W(); });
        m_parameters['N'].set([&] { return line.N(); });
    }

    void garbage() override { m_garbage->Increment(); }
    void reopened() override { m_reopens->Increment(); }
    void alarmCleared() override { m_alarmClears->Increment(); }
    void writeFailed(const QString& file) override {
        if (auto* c = m_writeErrors[file.toStdString()]) c->Increment();
    }

private:
    GaugeFamily& gauges(const char* name, const char* help) {
        return prometheus::BuildGauge()
            .Name(name)
            .Help(help)
            .Labels({{"device", m_device}})
            .Register(*m_registry);
    }
    LazyGauge single(const char* name, const char* help) { return LazyGauge(gauges(name, help), {}); }
    prometheus::Family<prometheus::Counter>& counters(const char* name, const char* help) {
        return prometheus::BuildCounter()
            .Name(name)
            .Help(help)
            .Labels({{"device", m_device}})
            .Register(*m_registry);
    }
    prometheus::Counter& counter(const char* name, const char* help) { return counters(name, help).Add({}); }

    // On the serving thread. A family with no series yet is left out whole.
    std::string text() const {
        std::vector<prometheus::MetricFamily> families = m_registry->Collect();
        families.erase(std::remove_if(families.begin(), families.end(),
                                      [](const prometheus::MetricFamily& f) { return f.metric.empty(); }),
                       families.end());
        return prometheus::TextSerializer().Serialize(families);
    }

    std::shared_ptr<prometheus::Registry> m_registry;
    std::string m_device;
    prometheus::Gauge* m_up;
    std::unique_ptr<StateSet> m_fll, m_alarm;
    LazyGauge m_dac, m_offset, m_pulses, m_samples, m_accumulated, m_timestamp, m_holdover, m_lastLine;
    std::map<char, LazyGauge> m_parameters;
    std::map<std::string, prometheus::Counter*> m_writeErrors;
    prometheus::Counter *m_statusLines, *m_parameterReports, *m_garbage, *m_reopens, *m_alarmClears;
    std::unique_ptr<MetricsServer> m_server;  // last: it ends its thread before the registry goes
};
}  // namespace

bool Metrics::available() {
    return true;
}

std::unique_ptr<Metrics> Metrics::start(const QString& address, const QString& device, const QString& version,
                                        QString& error) {
    auto metrics = std::make_unique<PrometheusMetrics>(device.toStdString(), version.toStdString());
    if (!metrics->serve(address, error)) return nullptr;
    return metrics;
}

}  // namespace orvanel::recorder
