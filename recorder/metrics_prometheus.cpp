#include <CivetServer.h>
#include <civetweb.h>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>

#include "device/report_lines.h"
#include "monitor/frequency_stats.h"
#include "platform/errors.h"
#include "recorder/metrics.h"

namespace orvanel::recorder {

namespace {
constexpr const char* kPath = "/metrics";

int reply(mg_connection* connection, int status, const char* reason, const char* extraHeader) {
    const std::string body = std::to_string(status) + " " + reason + "\n";
    mg_printf(
        connection,
        "HTTP/1.1 %d %s\r\n%sContent-Type: text/plain\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
        status, reason, extraHeader, body.size(), body.c_str());
    return status;
}

// Runs before the library's own handling of every request: only GET /metrics goes through. Left
// to itself the server would answer HEAD and OPTIONS, and any path below /metrics, too.
int beginRequest(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    if (!request || !request->local_uri_raw || std::strcmp(request->local_uri_raw, kPath) != 0)
        return reply(connection, 404, "Not Found", "");
    if (!request->request_method || std::strcmp(request->request_method, "GET") != 0)
        return reply(connection, 405, "Method Not Allowed", "Allow: GET\r\n");
    return 0;
}

const CivetCallbacks& callbacks() {
    static const CivetCallbacks c = [] {
        CivetCallbacks cb;
        cb.begin_request = beginRequest;
        return cb;
    }();
    return c;
}

class PrometheusMetrics : public Metrics {
public:
    PrometheusMetrics(const std::string& address, const std::string& device)
        : m_registry(std::make_shared<prometheus::Registry>()),
          m_exposer({"listening_ports", address, "num_threads", "2", "request_timeout_ms", "10000"},
                    &callbacks()) {
        const prometheus::Labels labels{{"device", device}};
        const auto gauge = [&](const char* name, const char* help) -> prometheus::Gauge& {
            return prometheus::BuildGauge().Name(name).Help(help).Register(*m_registry).Add(labels);
        };
        const auto counter = [&](const char* name, const char* help) -> prometheus::Counter& {
            return prometheus::BuildCounter().Name(name).Help(help).Register(*m_registry).Add(labels);
        };
        m_up = &gauge("orvanel_up", "1 while the serial port is open, else 0");
        auto& fll = prometheus::BuildGauge()
                        .Name("orvanel_fll_state")
                        .Help(
                            "1 for the FLL state of the last status line (L locked, U unlocked, D disabled, "
                            "H holdover)")
                        .Register(*m_registry);
        for (const char c : {'L', 'U', 'D', 'H'}) m_fll[c] = &fll.Add({{"device", device}, {"state", {c}}});
        auto& alarm = prometheus::BuildGauge()
                          .Name("orvanel_alarm_latch")
                          .Help(
                              "1 for the latched alarm of the last status line (U unlocked, B bottom rail, "
                              "T top rail, H holdover expired, none)")
                          .Register(*m_registry);
        for (const auto& [c, label] :
             std::map<char, std::string>{{'U', "U"}, {'B', "B"}, {'T', "T"}, {'H', "H"}, {'.', "none"}})
            m_alarm[c] = &alarm.Add({{"device", device}, {"alarm", label}});
        m_dac = &gauge("orvanel_dac_value", "DAC value of the last status line, 0 to 16383");
        m_offset = &gauge("orvanel_frequency_offset",
                          "fractional frequency offset of the last sample from the nominal 10 or 5 MHz");
        m_sampled = &gauge("orvanel_sampled_frequency", "sampled frequency count of the last status line");
        m_sampleCounter =
            &gauge("orvanel_sample_counter", "averaging sample counter of the last status line");
        m_accumulated = &gauge("orvanel_accumulated_frequency_difference",
                               "accumulated frequency difference of the last status line");
        m_timestamp = &gauge("orvanel_timestamp_counter", "the device's timestamp counter (16-second steps)");
        m_holdover = &gauge("orvanel_holdover_count", "holdover counter of the last status line");
        m_lastLine = &gauge("orvanel_last_line_timestamp_seconds",
                            "Unix time at which the last status line arrived, 0 before the first");
        m_statusLines = &counter("orvanel_status_lines_total", "status lines received");
        m_parameterReports = &counter("orvanel_parameter_reports_total", "parameter report lines received");
        m_garbage = &counter("orvanel_garbage_reads_total", "received lines that were neither kind, dropped");
        m_reopens =
            &counter("orvanel_port_reopens_total", "times the port was opened again after it was lost");
        auto& writes = prometheus::BuildCounter()
                           .Name("orvanel_file_write_errors_total")
                           .Help("lines that could not be written to a log file")
                           .Register(*m_registry);
        for (const char* file : {"log", "csv"})
            m_writeErrors[file] = &writes.Add({{"device", device}, {"file", file}});
        auto& parameters =
            prometheus::BuildGauge()
                .Name("orvanel_loop_parameter")
                .Help(
                    "loop parameter of the last parameter report (S sample size, F coarse/fine "
                    "threshold, L lock limit, H holdover limit, W holdover wait, N negate "
                    "threshold)")
                .Register(*m_registry);
        for (const char c : {'S', 'F', 'L', 'H', 'W', 'N'})
            m_parameters[c] = &parameters.Add({{"device", device}, {"parameter", {c}}});
        m_exposer.RegisterCollectable(m_registry, kPath);
    }

    int port() const override {
        const std::vector<int> ports = m_exposer.GetListeningPorts();
        return ports.empty() ? -1 : ports.front();
    }

    void setUp(bool open) override { m_up->Set(open ? 1 : 0); }

    void statusLine(const StatusLine& line, double unixSeconds) override {
        m_statusLines->Increment();
        m_lastLine->Set(unixSeconds);
        if (m_fll.count(line.fllState()))
            for (const auto& [c, g] : m_fll) g->Set(c == line.fllState() ? 1 : 0);
        if (m_alarm.count(line.alarmLatch()))
            for (const auto& [c, g] : m_alarm) g->Set(c == line.alarmLatch() ? 1 : 0);
        set(m_dac, [&] { return line.dacValue(); });
        set(m_sampled, [&] { return line.sampledFrequency(); });
        set(m_offset, [&] { return FrequencyStatistics::fractionalOffset(line.sampledFrequency()); });
        set(m_sampleCounter, [&] { return line.sampleCounter(); });
        set(m_accumulated, [&] { return line.accumulatedFrequencyDifference(); });
        set(m_timestamp, [&] { return line.timestamp(); });
        set(m_holdover, [&] { return line.holdoverCounter(); });
    }

    void parameterLine(const ParameterLine& line) override {
        m_parameterReports->Increment();
        set(m_parameters['S'], [&] { return line.S(); });
        set(m_parameters['F'], [&] { return line.F(); });
        set(m_parameters['L'], [&] { return line.L(); });
        set(m_parameters['H'], [&] { return line.H(); });
        set(m_parameters['W'], [&] { return line.W(); });
        set(m_parameters['N'], [&] { return line.N(); });
    }

    void garbage() override { m_garbage->Increment(); }
    void reopened() override { m_reopens->Increment(); }
    void writeFailed(const QString& file) override {
        if (auto* c = m_writeErrors[file.toStdString()]) c->Increment();
    }

private:
    static void set(prometheus::Gauge* gauge, const std::function<double()>& field) {
        try {
            gauge->Set(field());
        } catch (const ConvertError&) {
            // bad digits in this field: the last good value stands
        }
    }

    std::shared_ptr<prometheus::Registry> m_registry;
    prometheus::Exposer m_exposer;
    prometheus::Gauge* m_up;
    std::map<char, prometheus::Gauge*> m_fll, m_alarm, m_parameters;
    std::map<std::string, prometheus::Counter*> m_writeErrors;
    prometheus::Gauge *m_dac, *m_offset, *m_sampled, *m_sampleCounter, *m_accumulated, *m_timestamp,
        *m_holdover, *m_lastLine;
    prometheus::Counter *m_statusLines, *m_parameterReports, *m_garbage, *m_reopens;
};
}  // namespace

std::unique_ptr<Metrics> Metrics::start(const QString& address, const QString& device, QString& error) {
    constexpr unsigned kIpv6Feature = 8;
    if (address.startsWith(QLatin1Char('[')) && !mg_check_feature(kIpv6Feature)) {
        error = QStringLiteral("cannot listen on %1: the HTTP server library was built without IPv6")
                    .arg(address);
        return nullptr;
    }
    try {
        return std::make_unique<PrometheusMetrics>(address.toStdString(), device.toStdString());
    } catch (const std::exception& e) {
        error = QStringLiteral("cannot listen on %1: %2").arg(address, QString::fromLocal8Bit(e.what()));
        return nullptr;
    }
}

}  // namespace orvanel::recorder
