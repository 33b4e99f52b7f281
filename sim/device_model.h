#pragma once
// The emulated device: a VCXO steered through a 14-bit DAC by a frequency-locked loop that counts
// the oscillator's pulses over 16-second windows timed by the reference. Deterministic for a seed;
// driven in emulated seconds since power-up, so that it runs as well in a test as on a pty.
#include <QByteArray>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "device/device_format.h"
#include "sim/command_reader.h"

namespace orvanel::sim {

struct OscillatorConfig {
    std::uint64_t seed = 1;
    double offset = 150.0;  // counts per window at DAC midscale (150 counts = +0.94 ppm)
    double drift = 2.0;     // counts per window, per hour (ageing and warm-up)
    double noise = 0.5;     // white noise of one measurement, counts rms (reference jitter); with
                            // gatedCounter the jitter of each gate edge
    double wander = 0.02;   // random walk of the oscillator per window, counts rms
    // Count as a gated counter does: the whole cycles between two gate edges, the phase going on
    // from one window to the next and each edge off by its jitter, so that the count's +-1 and
    // the jitter are phase noise (white PM). Otherwise each window's count is rounded on its own
    // (white FM).
    bool gatedCounter = false;
};

// What the parameter report line carries. Thresholds are in DAC steps of the averaged offset:
// one DAC step moves the count by 1/16, so F, L and N compare with the correction the loop needs.
struct DeviceParameters {
    int S = 4;     // windows averaged per adjustment
    int F = 0x40;  // above: coarse step, else fine step
    int L = 0x10;  // lock limit
    int H = 0x20;  // while locked, a sample further than H counts from nominal is a reference fault
    int W = 0x10;  // holdover windows until the holdover expired alarm
    int N = 0x02;  // corrections below N steps are negated: the DAC stays ("=")
    bool outputAlways = false;  // O01; the 10 MHz output is not modelled
    bool slopePositive = true;  // X01: the loop assumes frequency rises with the DAC
    bool voting = false;        // M01: each sample votes; M02 sums the offsets
};

struct EmittedLine {
    double time;  // emulated seconds
    QByteArray bytes;
};

class DeviceModel {
public:
    static constexpr double kWindowSeconds = device_format::kWindowSeconds;
    static constexpr int kNominalCount = device_format::k10MHz.nominal;  // a 10 MHz oscillator
    static constexpr int kDacMax = device_format::kDacMax;
    static constexpr double kCountsPerDacStep = 1.0 / 16;  // the modelled VCXO's tuning gain

    explicit DeviceModel(const OscillatorConfig& config = {});

    // Runs the device up to emulated time t; returns the status lines that fell due on the way.
    std::vector<EmittedLine> advanceTo(double t);
    // Applies a command at the current time; the read-back request returns the report line.
    std::optional<QByteArray> execute(const Command& command);
    void setReference(bool present);
    bool referencePresent() const { return m_reference; }

    double now() const { return m_now; }
    double nextWindowEnd() const { return m_windowStart + kWindowSeconds; }
    const DeviceParameters& parameters() const { return m_params; }
    int dac() const { return m_dac; }
    char fllState() const;
    QByteArray parameterLine() const;

private:
    enum class Lock { Unlocked, Locked };
    void integrateTo(double t);
    double frequency(double t) const;  // counts per window offset from nominal
    std::optional<QByteArray> endWindow();
    QByteArray sample(double trueOffset);
    long long gatedCount(double offset);
    void startCycle();
    void latch(char alarm);
    void enterHoldover();
    void leaveHoldover();
    double gaussian();

    DeviceParameters m_params;
    OscillatorConfig m_config;
    std::mt19937_64 m_random;

    double m_now = 0;
    double m_windowStart = 0;
    double m_windowCounts = 0;  // integral of the offset over the window so far, in counts
    // Gated counter: the cycles of the offset so far and where the last gate edge fell, its jitter
    // included, both less the whole cycles counted.
    double m_truePhase = 0, m_lastEdge = 0;
    double m_wander = 0;
    bool m_settling = false;  // the window after an adjustment is not counted

    int m_dac = 8192;
    bool m_enabled = true;
    bool m_reference = true;
    Lock m_lock = Lock::Unlocked;
    bool m_holdover = false;
    int m_withinLimit = 0;  // cycles in a row within L
    char m_alarm = device_format::kAlarmUnlocked;  // unlocked at power-up
    int m_timestamp = 0;
    int m_holdoverCounter = 0;
    int m_sampleCounter = 0;
    int m_accumulated = 0;  // sum of offsets (summing) or of votes (voting), shown modulo 65536
    std::int64_t m_sum = 0;
    std::vector<int> m_samples;
};

}  // namespace orvanel::sim
