// The metrics in prometheus-cpp's registry, written out in its text format by the recorder's own
// serving thread (metrics_server.h).
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>

#include "device/device_format.h"
#include "device/report_lines.h"
#include "platform/errors.h"
#include "recorder/build_revision.h"
#include "recorder/metrics.h"
#include "recorder/metrics_server.h"
#include "recorder/process_figures.h"

namespace orvanel::recorder {

namespace {
using GaugeFamily = prometheus::Family<prometheus::Gauge>;

// Taken when the program is loaded: the start that tells a restart from a counter reset.
const double kProcessStart = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

// The deadline for talking is kept on the steady clock, so that setting the system's time neither
// stretches nor cuts it.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A series that appears with its first value.
class LazyGauge {
public:
    // Needed for the members and map entries that are filled in later. Until it is assigned from
    // the other constructor there is no family, and set() would go through a null pointer.
    LazyGauge() = default;
    LazyGauge(GaugeFamily& family, prometheus::Labels labels)
        : m_family(&family), m_labels(std::move(labels)) {}
    void set(double value) {
        // The series joins its family only here, so until the first value the family is empty and
        // text() leaves it out. The registry owns the gauge; this pointer is used on the
        // recorder's thread alone, while a scrape reaches the value through the registry.
        if (!m_gauge) m_gauge = &m_family->Add(m_labels);
        m_gauge->Set(value);
    }
    // The value of a field, which stays as it was when the field's digits do not decode.
    void set(const std::function<double()>& field) {
        // The field is converted before the other set() is entered. A failed conversion therefore
        // changes nothing, and when no value has come yet it does not create the series either.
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
    // One series for each letter of a field, labelled with the letter itself; "none" for the
    // letter of no alarm.
    template <std::size_t n>
    StateSet(GaugeFamily& family, const char* label, const std::array<device_format::Letter, n>& letters) {
        for (const device_format::Letter& letter : letters) {
            // The label is the bare letter, as in state="L". The code for no alarm gets a word
            // instead, while the map below is still keyed by the code itself.
            const std::string value =
                letter.code == device_format::kNoAlarm ? "none" : std::string(1, letter.code);
            m_series[letter.code] = LazyGauge(family, {{label, value}});
        }
    }
    void set(char code) {
        // The check comes before the loop, so an unlisted code neither clears the series that
        // stands at 1 nor makes the set appear when no listed code has come yet.
        if (!m_series.count(code)) return;  // not one the device sends: the last one stands
        // With L as the last code, the series for L is 1 and those for U, D and H are 0. The first
        // pass through here creates them together.
        for (auto& [c, gauge] : m_series) gauge.set(c == code ? 1.0 : 0.0);
    }

private:
    std::map<char, LazyGauge> m_series;
};

// Shared by two threads. The recorder's thread calls the setters, and the serving thread calls
// text() for a scrape. They meet in the registry and in the two atomics m_open and
// m_talkingUntilMs, so whatever else text() comes to read must be atomic too or stay unchanged
// after construction.
class PrometheusMetrics : public Metrics {
public:
    // Registers the gauge and counter families before serve() starts the thread that reads them.
    // Those given a series here show from the first scrape, while the ones made with single() or
    // held as a LazyGauge wait for a value.
    PrometheusMetrics(const std::string& device, const std::string& version)
        : m_registry(std::make_shared<prometheus::Registry>()), m_device(device) {
        auto& up = gauges("orvanel_up", "1 while the serial port is open, else 0").Add({});
        m_up = &up;
        m_talking = &gauges("orvanel_device_talking",
                            "1 while the port is open and the device sends its status lines at its pace, "
                            "0 once a window has gone by without the line that was due")
                         .Add({});
        m_talking->Set(0);
        // The facts are in the labels; the value 1 only gives the series something to carry, so
        // that it can be joined with others in a query.
        gauges("orvanel_recorder_build_info",
               "the recorder's version and the commit it was built from; always 1")
            .Add({{"version", version}, {"revision", buildRevision()}})
            .Set(1);
        gauges("process_start_time_seconds", "Unix time at which the recorder started")
            .Add({})
            .Set(kProcessStart);

        // Held by pointer because StateSet has no default constructor and needs its family
        // registered first.
        m_fll = std::make_unique<StateSet>(
            gauges(
                "orvanel_fll_state",
                "1 for the FLL state of the last status line (L locked, U unlocked, D disabled, H holdover)"),
            "state", device_format::kFllStates);
        m_alarm = std::make_unique<StateSet>(
            gauges("orvanel_alarm_latch",
                   "1 for the latched alarm of the last status line (U unlocked, B bottom rail, T top rail, "
                   "H holdover expired, none)"),
            "alarm", device_format::kAlarmLatches);
        m_dac = single("orvanel_dac_value", "DAC value of the last status line, 0 to 16383");
        m_offset = single("orvanel_frequency_offset_ratio",
                          "fractional frequency offset of the last sample from the nominal 10 or 5 MHz");
        // The figure in the help text: 10 MHz over 16 s is 160,000,000 pulses, and taking away
        // 2441 times 65536 (159,973,376) leaves 26,624.
        m_pulses =
            single("orvanel_sampled_pulses",
                   "pulses counted in the last 16-second window, modulo 65536 (26624 at exactly 10 MHz)");
        m_samples = single("orvanel_averaging_samples", "samples taken so far in the averaging cycle");
        m_accumulated = single("orvanel_accumulated_frequency_difference",
                               "accumulated frequency difference of the averaging cycle (sum or vote tally)");
        m_timestamp =
            single("orvanel_timestamp_windows",
                   "the device's timestamp counter: 16-second windows since it was cleared, modulo 65536");
        // The counter wraps after 65536 windows of 16 s, which is 1,048,576 s or a little over 12
        // days. The value then falls back to 0, which is why it is a gauge and not a counter.
        m_timestampSeconds = single("orvanel_timestamp_seconds",
                                    "the device's timestamp counter in seconds: 16 s a window since it was "
                                    "cleared, modulo 65536 windows (about 12 days)");
        m_holdover =
            single("orvanel_holdover_windows", "windows counted in holdover, from the last status line");
        // With the counter stopping at 255 windows, this value stays at 4080 s however much longer
        // the holdover lasts.
        m_holdoverSeconds = single("orvanel_holdover_seconds",
                                   "the holdover counter of the last status line in seconds: 16 s a window "
                                   "(the counter stops at 255 windows)");
        m_lastLine =
            single("orvanel_last_line_timestamp_seconds", "Unix time at which the last status line arrived");
        auto& parameters = gauges("orvanel_loop_parameter",
                                  "loop parameter of the last parameter report (S sample size, F coarse/fine "
                                  "threshold, L lock limit, "
                                  "H holdover limit, W holdover wait, N negate threshold)");
        // These keys must cover the letters that parameterLine() looks up. Its operator[] would
        // make an entry without a family for a missing one, and setting that would go through a
        // null pointer.
        for (const char c : {'S', 'F', 'L', 'H', 'W', 'N'})
            m_parameters[c] = LazyGauge(parameters, {{"parameter", {c}}});
        // The same parameters, a family per unit.
        m_sampleSize =
            single("orvanel_loop_averaging_samples",
                   "the loop's averaging sample size S: 16-second samples averaged before the DAC is "
                   "adjusted");
        auto& thresholds =
            gauges("orvanel_loop_threshold_dac_steps",
                   "the loop's thresholds in DAC steps, of the last parameter report: F coarse/fine "
                   "adjustment, L lock limit, N frequency change negate");
        // The three letters share this family because they share a unit. H, W and S are in pulses,
        // windows and samples, so they get families of their own below.
        for (const char c : {'F', 'L', 'N'}) m_thresholds[c] = LazyGauge(thresholds, {{"parameter", {c}}});
        m_holdoverLimit = single("orvanel_loop_holdover_limit_pulses",
                                 "the loop's holdover limit H: a sample this many pulses off, while locked, "
                                 "starts holdover");
        m_holdoverWait = single("orvanel_loop_holdover_wait_seconds",
                                "the loop's holdover counter wait W in seconds (16 s a window): the holdover "
                                "that lasts this long latches alarm H");

        // Counters are created at once and read 0 until the first event, so that a query sees the
        // step from 0 to 1.
        m_statusLines = &counter("orvanel_status_lines_total", "status lines received");
        m_parameterReports = &counter("orvanel_parameter_reports_total", "parameter report lines received");
        m_garbage = &counter("orvanel_garbage_reads_total", "received lines that were neither kind, dropped");
        m_reopens =
            &counter("orvanel_port_reopens_total", "times the port was opened again after it was lost");
        m_alarmClears = &counter("orvanel_alarm_clears_total", "clear-alarm commands sent to the device");
        auto& writes =
            counters("orvanel_file_write_errors_total", "lines that could not be written to a log file");
        // Both series are made here so that they show 0 before a write fails. The names are the
        // ones writeFailed() is given.
        for (const char* file : {"log", "csv"}) m_writeErrors[file] = &writes.Add({{"file", file}});

        m_shareClients = single("orvanel_share_clients", "clients connected to the share now");
        m_shareSent =
            &counter("orvanel_share_sent_bytes_total", "bytes of the device's line handed to share clients");
        m_commandsTaken = &counter("orvanel_share_commands_taken_total",
                                   "commands from share clients written to the device");
        // The family is kept instead of a counter, because a reason becomes known only when a
        // refusal names it. Until then the family has no series and is left out of the answer.
        m_commandsRefused = &counters("orvanel_share_commands_refused_total",
                                      "commands from share clients refused, by reason");
        m_clientsDropped =
            &counters("orvanel_share_clients_dropped_total", "share clients dropped, by reason");
    }

    // The callback holds this and runs on the serving thread, so the object must be fully built
    // before the call and must stay at its address while the server lives. On failure m_server
    // stays null.
    bool serve(const QString& address, QString& error) {
        m_server = MetricsServer::start(
            address, [this](const MetricsServer::Counts& endpoint) { return text(endpoint); }, error);
        return m_server != nullptr;
    }

    // Gives -1 as long as no server has been started.
    int port() const override { return m_server ? m_server->port() : -1; }

    void setUp(bool open) override {
        m_up->Set(open ? 1 : 0);
        // The copy that text() reads. A closed port gives talking 0 at the next scrape even when
        // the deadline still lies ahead, and opening it again before the deadline gives 1 again.
        m_open = open;
    }

    // Fields are set one by one, each number through its own callable, so one that does not decode
    // keeps its old value while the others move on. The count and the arrival time are updated
    // first and do not depend on any field.
    void statusLine(const StatusLine& line, double unixSeconds) override {
        m_statusLines->Increment();
        m_lastLine.set(unixSeconds);
        m_fll->set(line.fllState());
        m_alarm->set(line.alarmLatch());
        m_dac.set([&] { return line.dacValue(); });
        m_pulses.set([&] { return line.sampledFrequency(); });
        // Made from the same field as the pulses above, so when its digits do not decode both
        // gauges keep their old values and still belong together.
        m_offset.set([&] { return device_format::fractionalFrequency(line.sampledFrequency()); });
        m_samples.set([&] { return line.sampleCounter(); });
        m_accumulated.set([&] { return line.accumulatedFrequencyDifference(); });
        m_timestamp.set([&] { return line.timestamp(); });
        m_timestampSeconds.set([&] { return line.timestamp() * double{device_format::kWindowSeconds}; });
        m_holdover.set([&] { return line.holdoverCounter(); });
        m_holdoverSeconds.set([&] { return line.holdoverCounter() * double{device_format::kWindowSeconds}; });
        // With 16 s windows an ordinary line is good for (16 + 16) * 1000 + 2000 = 34,000 ms, and
        // one after an adjustment for (32 + 16) * 1000 + 2000 = 50,000 ms. A new line replaces the
        // deadline, so the time left never adds up.
        m_talkingUntilMs = steadyMs() + talkingForMs(line.frequencyChange());
    }

    // Most values go out twice, once under their letter and once in the family for their unit. A
    // change to one of them has to be made in both places.
    void parameterLine(const ParameterLine& line) override {
        m_parameterReports->Increment();
        m_parameters['S'].set([&] { return line.S(); });
        m_parameters['F'].set([&] { return line.F(); });
        m_parameters['L'].set([&] { return line.L(); });
        m_parameters['H'].set([&] { return line.H(); });
        m_parameters['W'].set([&] { return line.W(); });
        m_parameters['N'].set([&] { return line.N(); });
        m_sampleSize.set([&] { return line.S(); });
        m_thresholds['F'].set([&] { return line.F(); });
        m_thresholds['L'].set([&] { return line.L(); });
        m_thresholds['N'].set([&] { return line.N(); });
        m_holdoverLimit.set([&] { return line.H(); });
        // W is counted in windows while this family is in seconds: a W of 4 gives 64.
        m_holdoverWait.set([&] { return line.W() * double{device_format::kWindowSeconds}; });
    }

    void garbage() override { m_garbage->Increment(); }
    void reopened() override { m_reopens->Increment(); }
    void alarmCleared() override { m_alarmClears->Increment(); }
    void writeFailed(const QString& file) override {
        // An unlisted name makes operator[] insert a null pointer, hence the test before the
        // increment.
        if (auto* c = m_writeErrors[file.toStdString()]) c->Increment();
    }
    void shareClients(int connected) override { m_shareClients.set(connected); }
    void shareSent(qint64 bytes) override { m_shareSent->Increment(static_cast<double>(bytes)); }
    void shareCommandTaken() override { m_commandsTaken->Increment(); }
    // Families are added to from the recorder's thread only; a series, once made, is atomic.
    void shareCommandRefused(const char* reason) override {
        // Add() returns the existing counter when the labels are already known. Two refusals for
        // one reason and one for another give two series, at 2 and 1.
        m_commandsRefused->Add({{"reason", reason}}).Increment();
    }
    void shareClientDropped(const char* reason) override {
        m_clientsDropped->Add({{"reason", reason}}).Increment();
    }

private:
    // The device label is set on the family, so the series added to it need not carry it. This
    // reads m_registry and m_device, which the constructor fills before its body runs. The
    // registry owns the family, so the reference is good for as long as the registry lives.
    GaugeFamily& gauges(const char* name, const char* help) {
        return prometheus::BuildGauge()
            .Name(name)
            .Help(help)
            .Labels({{"device", m_device}})
            .Register(*m_registry);
    }
    // No labels of its own, so the family holds one series, told apart by device alone.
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
    std::string text(const MetricsServer::Counts& endpoint) const {
        // Worked out at the scrape because silence brings no event that could set it to 0. It must
        // come before Collect(), which copies the values as they stand at that moment.
        m_talking->Set(m_open && steadyMs() < m_talkingUntilMs ? 1 : 0);

        std::vector<prometheus::MetricFamily> families = m_registry->Collect();
        // Families still waiting for a first value would otherwise be written as help and type
        // lines with no sample. The families added next are built by hand with their values, so
        // they need no such pass.
        families.erase(std::remove_if(families.begin(), families.end(),
                                      [](const prometheus::MetricFamily& f) { return f.metric.empty(); }),
                       families.end());
        addProcessFamilies(families);
        addEndpointFamilies(families, endpoint);
        return prometheus::TextSerializer().Serialize(families);
    }

    prometheus::ClientMetric metric(double value, prometheus::MetricType type,
                                    std::vector<prometheus::ClientMetric::Label> labels = {}) const {
        prometheus::ClientMetric m;
        // Families built by hand do not pass through the registry, which would have added the
        // device label, so it is put in here, ahead of the series' own labels.
        m.label = {{"device", m_device}};
        m.label.insert(m.label.end(), labels.begin(), labels.end());
        (type == prometheus::MetricType::Counter ? m.counter.value : m.gauge.value) = value;
        return m;
    }

    // The endpoint's own connections: a flood shows here.
    void addEndpointFamilies(std::vector<prometheus::MetricFamily>& families,
                             const MetricsServer::Counts& endpoint) const {
        using prometheus::MetricType;
        // The counts belong to the server and come in with the call, so they are turned into
        // families for this one answer and not stored in the registry.
        families.push_back({"orvanel_recorder_http_connections",
                            "connections to the metrics endpoint open now",
                            MetricType::Gauge,
                            {metric(endpoint.open, MetricType::Gauge)}});
        families.push_back(
            {"orvanel_recorder_http_connections_dropped_total",
             "connections the metrics endpoint dropped: to make room for a newer one while every place was "
             "taken (room), or for not asking or not taking the answer in time (timeout)",
             MetricType::Counter,
             {metric(static_cast<double>(endpoint.droppedForRoom), MetricType::Counter, {{"reason", "room"}}),
              metric(static_cast<double>(endpoint.timedOut), MetricType::Counter, {{"reason", "timeout"}})}});
    }

    // The process's own figures, named as Prometheus's client libraries name them.
    void addProcessFamilies(std::vector<prometheus::MetricFamily>& families) const {
        // Read anew for each scrape, so the figures are as current as the answer itself.
        const ProcessFigures figures = processFigures();
        const auto add = [&](const char* name, const char* help, prometheus::MetricType type, double value) {
            // A negative figure means that it is not known; its family is then missing from the
            // answer, where a -1 would look like a measurement.
            if (value >= 0)
                families.push_back({name, help, type, {metric(value, type)}});  // else not known here
        };
        add("process_cpu_seconds_total", "processor time the recorder has used, user and system, in seconds",
            prometheus::MetricType::Counter, figures.cpuSeconds);
        add("process_resident_memory_bytes", "resident memory of the recorder, in bytes",
            prometheus::MetricType::Gauge, figures.residentBytes);
        add("process_virtual_memory_bytes", "virtual memory of the recorder, in bytes",
            prometheus::MetricType::Gauge, figures.virtualBytes);
        add("process_open_fds", "file descriptors the recorder has open", prometheus::MetricType::Gauge,
            figures.openDescriptors);
        add("process_max_fds", "the most file descriptors the recorder may have open (its soft limit)",
            prometheus::MetricType::Gauge, figures.maxDescriptors);
    }

    std::shared_ptr<prometheus::Registry> m_registry;
    std::string m_device;
    // This and the other raw pointers to gauges, counters and families point into the registry,
    // which owns them; nothing here deletes them.
    prometheus::Gauge* m_up;
    prometheus::Gauge* m_talking;             // set at each scrape, from the two below
    std::atomic<bool> m_open{false};          // the port
    // Starts at 0, a time the steady clock has already passed, so an open port does not count as
    // talking before its first status line.
    std::atomic<qint64> m_talkingUntilMs{0};  // on the steady clock
    std::unique_ptr<StateSet> m_fll, m_alarm;
    LazyGauge m_dac, m_offset, m_pulses, m_samples, m_accumulated, m_timestamp, m_timestampSeconds,
        m_holdover, m_holdoverSeconds, m_lastLine;
    std::map<char, LazyGauge> m_parameters;
    LazyGauge m_sampleSize, m_holdoverLimit, m_holdoverWait;
    std::map<char, LazyGauge> m_thresholds;
    std::map<std::string, prometheus::Counter*> m_writeErrors;

    prometheus::Counter *m_statusLines, *m_parameterReports, *m_garbage, *m_reopens, *m_alarmClears;
    LazyGauge m_shareClients;
    prometheus::Counter *m_shareSent, *m_commandsTaken;
    prometheus::Family<prometheus::Counter>*m_commandsRefused, *m_clientsDropped;
    std::unique_ptr<MetricsServer> m_server;  // last: it ends its thread before the registry goes
};
}  // namespace

// Always true here, since this source cannot be built without the prometheus-cpp headers.
bool Metrics::available() {
    return true;
}

std::unique_ptr<Metrics> Metrics::start(const QString& address, const QString& device, const QString& version,
                                        QString& error) {
    // Built complete before serve() starts the thread, so no scrape can meet a half-made object.
    auto metrics = std::make_unique<PrometheusMetrics>(device.toStdString(), version.toStdString());
    // Returning here destroys the metrics again and leaves the caller with null and the error
    // text. On success only the pointer is moved and the object stays where it is, so the address
    // held by the server's callback remains good.
    if (!metrics->serve(address, error)) return nullptr;
    return metrics;
}

}  // namespace orvanel::recorder
