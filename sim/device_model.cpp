#include "sim/device_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/report_lines.h"

namespace orvanel::sim {

using device_format::kAlarmBottomRail, device_format::kAlarmHoldover, device_format::kAlarmTopRail,
    device_format::kAlarmUnlocked, device_format::kCoarse, device_format::kDecrease, device_format::kDisabled,
    device_format::kFine, device_format::kHoldover, device_format::kIncrease, device_format::kLocked,
    device_format::kNoAlarm, device_format::kNoChange, device_format::kNoType, device_format::kSame,
    device_format::kUnlocked, device_format::ParameterText, device_format::StatusText;

namespace {
constexpr int kDacMidscale = 8192;
constexpr int kLargestCoarseStep = 2048;  // the loop never jumps further than this at once
constexpr int kLargestFineStep = 15;      // below one step of the coarse scale
constexpr int kCyclesToLock = 2;          // averaged offset within L this many cycles in a row
constexpr double kPi = 3.14159265358979323846;

int alarmRank(char alarm) {
    switch (alarm) {
        case kAlarmUnlocked:
            return 1;
        case kAlarmBottomRail:
        case kAlarmTopRail:
            return 2;
        case kAlarmHoldover:
            return 3;
        default:
            return 0;
    }
}
}  // namespace

DeviceModel::DeviceModel(const OscillatorConfig& config) : m_config(config), m_random(config.seed) {
    // The counter's first gate opens at some place of a cycle.
    if (m_config.gatedCounter) m_truePhase = m_lastEdge = static_cast<double>(m_random() >> 11) * 0x1.0p-53;
}

double DeviceModel::gaussian() {
    // Box-Muller on the standard engine, so that a seed plays the same on every library.
    const double u1 = (static_cast<double>(m_random() >> 11) + 1.0) * 0x1.0p-53;
    // Each draw keeps 53 random bits. The 1.0 added for u1 keeps it above zero, where the
    // logarithm is finite; u2 may be zero.
    const double u2 = static_cast<double>(m_random() >> 11) * 0x1.0p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

// The drift is per hour and t in seconds, hence the 3600. With the default offset of 150 counts
// and the DAC at midscale, the DAC has to fall by 2400 steps (150 * 16) to reach nominal.
double DeviceModel::frequency(double t) const {
    return m_config.offset + m_config.drift * t / 3600.0 + m_wander +
           kCountsPerDacStep * (m_dac - kDacMidscale);
}

void DeviceModel::integrateTo(double t) {
    // Time never runs backwards. Wander and DAC change only after the time up to m_now has been
    // integrated, so a new value counts from that moment and not for the part of the window
    // already past.
    if (t <= m_now) return;
    // The drift is linear, so the frequency at the middle gives the exact integral.
    m_windowCounts += frequency((m_now + t) / 2) * (t - m_now) / kWindowSeconds;
    m_now = t;
}

std::vector<EmittedLine> DeviceModel::advanceTo(double t) {
    std::vector<EmittedLine> lines;
    // One call may span several windows, and a window ending exactly at t is included. endWindow()
    // moves m_windowStart on, which is what ends the loop.
    while (nextWindowEnd() <= t) {
        const double end = nextWindowEnd();
        integrateTo(end);
        if (auto line = endWindow()) lines.push_back({end, *line});
    }
    integrateTo(t);
    return lines;
}

std::optional<QByteArray> DeviceModel::endWindow() {
    const double counted = m_windowCounts;
    m_windowStart += kWindowSeconds;
    m_windowCounts = 0;
    m_timestamp = (m_timestamp + 1) & 0xFFFF;
    m_wander += m_config.wander * gaussian();
    if (m_settling) {  // the oscillator settled on its new DAC value: nothing counted, nothing sent
        m_settling = false;
        // A gated counter's phase goes on through the window it does not count.
        if (m_config.gatedCounter && m_reference) gatedCount(counted);
        return std::nullopt;
    }
    return sample(counted);
}

long long DeviceModel::gatedCount(double offset) {
    // The whole cycles between the window's two edges, each edge off by its jitter; the later edge
    // opens the next window, so that both the cycle cut at an edge and its jitter carry over.
    m_truePhase += offset;
    const double edge = m_truePhase + m_config.noise * gaussian();
    const double count = std::floor(edge) - std::floor(m_lastEdge);
    // Both kept near 0: an integer taken off changes no difference.
    const double whole = std::floor(edge);
    m_truePhase -= whole;
    m_lastEdge = edge - whole;
    return static_cast<long long>(count);
}

void DeviceModel::startCycle() {
    m_sampleCounter = 0;
    m_accumulated = 0;
    m_sum = 0;
    m_samples.clear();
}

void DeviceModel::latch(char alarm) {
    // With >= an equal rank replaces the alarm; a lower one never hides a graver one.
    if (alarmRank(alarm) >= alarmRank(m_alarm)) m_alarm = alarm;
}

void DeviceModel::enterHoldover() {
    m_holdover = true;
}

// The unfinished cycle is thrown away, so that no average mixes samples from before and after a
// holdover.
void DeviceModel::leaveHoldover() {
    m_holdover = false;
    m_holdoverCounter = 0;
    startCycle();
}

char DeviceModel::fllState() const {
    if (!m_enabled) return kDisabled;
    if (m_holdover) return kHoldover;
    return m_lock == Lock::Locked ? kLocked : kUnlocked;
}

QByteArray DeviceModel::sample(double trueOffset) {
    char change = kNoChange;
    char type = kNoType;
    // Without the reference the window is timed by the oscillator itself: exactly nominal.
    int count = kNominalCount;
    int offset = 0;
    if (m_reference) {
        const long long raw = m_config.gatedCounter ? gatedCount(trueOffset)
                                                    : std::llround(trueOffset + m_config.noise * gaussian());
        count = static_cast<int>(((kNominalCount + raw) % 65536 + 65536) % 65536);
        offset = static_cast<std::int16_t>(static_cast<std::uint16_t>(count - kNominalCount));
    }

    bool cycleDone = false;
    const auto accumulate = [&] {
        ++m_sampleCounter;
        m_sum += offset;
        m_samples.push_back(offset);
        const int vote = (offset > 0) - (offset < 0);
        m_accumulated = (m_accumulated + (m_params.voting ? vote : offset)) & 0xFFFF;
        cycleDone = m_sampleCounter >= m_params.S;
    };

    if (!m_enabled) {
        if (m_reference) accumulate();  // the counter keeps measuring for tuning by hand
    } else if (!m_reference || (m_lock == Lock::Locked && std::abs(offset) > m_params.H)) {
        enterHoldover();
        if (m_holdoverCounter < 255) ++m_holdoverCounter;
        if (m_holdoverCounter == m_params.W) {
            latch(kAlarmHoldover);
            // An expired holdover has to qualify for lock again; with the reference present that
            // also ends the fault rule, so the loop steers again at the next window.
            if (m_lock == Lock::Locked) latch(kAlarmUnlocked);
            m_lock = Lock::Unlocked;
            m_withinLimit = 0;
        }
    } else {
        if (m_holdover) leaveHoldover();
        accumulate();
        if (cycleDone) {
            double estimate;  // averaged offset, counts
            if (m_params.voting) {
                int tally = 0;
                for (int s : m_samples) tally += (s > 0) - (s < 0);
                auto middle = m_samples.begin() + static_cast<std::ptrdiff_t>(m_samples.size() / 2);
                std::nth_element(m_samples.begin(), middle, m_samples.end());
                estimate = tally == 0 ? 0.0 : (tally > 0 ? 1 : -1) * std::abs(static_cast<double>(*middle));
            } else {
                estimate = static_cast<double>(m_sum) / m_sampleCounter;
            }
            const double need = estimate / kCountsPerDacStep;  // DAC steps that remove the offset
            const double magnitude = std::abs(need);

            if (magnitude <= m_params.L) {
                if (++m_withinLimit >= kCyclesToLock) m_lock = Lock::Locked;
            } else {
                m_withinLimit = 0;
                if (m_lock == Lock::Locked) latch(kAlarmUnlocked);
                m_lock = Lock::Unlocked;
            }

            int step = 0;
            if (magnitude < m_params.N) {
                type = kFine;
            } else if (magnitude > m_params.F) {
                type = kCoarse;
                const long long coarse = std::llround(magnitude / 16) * 16;
                step = static_cast<int>(std::clamp<long long>(coarse, 16, kLargestCoarseStep));
            } else {
                type = kFine;
                step =
                    static_cast<int>(std::clamp<long long>(std::llround(magnitude / 2), 1, kLargestFineStep));
            }
            // Too fast: lower the DAC, if the loop has the slope right; X02 turns the steering round.
            int direction = need > 0 ? -1 : 1;
            if (!m_params.slopePositive) direction = -direction;
            int target = m_dac + direction * step;
            if (target < 0) {
                target = 0;
                latch(kAlarmBottomRail);
            } else if (target > kDacMax) {
                target = kDacMax;
                latch(kAlarmTopRail);
            }
            change = target > m_dac ? kIncrease : target < m_dac ? kDecrease : kSame;
            m_dac = target;
            m_settling = true;
        }
    }

    const StatusText text =
        device_format::statusText({fllState(), m_alarm, m_dac, change, type, count, m_sampleCounter,
                                   m_accumulated, m_timestamp, m_holdoverCounter});
    const QByteArray line(text.text, kStatusLineLength);
    if (cycleDone) startCycle();
    return line;
}

QByteArray DeviceModel::parameterLine() const {
    const ParameterText text =
        device_format::parameterText({m_params.S, m_params.F, m_params.L, m_params.H, m_params.W, m_params.N,
                                      m_params.outputAlways, m_params.slopePositive, m_params.voting});
    return QByteArray(text.text, device_format::kParameterLineLength);
}

void DeviceModel::setReference(bool present) {
    // Read only when a window closes, so the state at that moment decides for the whole window.
    m_reference = present;
}

std::optional<QByteArray> DeviceModel::execute(const Command& command) {
    switch (command.kind) {
        case Command::Enable:
            if (!m_enabled) {
                m_enabled = true;
                m_lock = Lock::Unlocked;
                m_withinLimit = 0;
                leaveHoldover();
            }
            break;
        case Command::Disable:
            if (m_enabled) {
                m_enabled = false;
                leaveHoldover();
            }
            break;
        case Command::Voting:
        case Command::Summing:
            if (m_params.voting != (command.kind == Command::Voting)) {
                m_params.voting = command.kind == Command::Voting;
                startCycle();  // the accumulated field changes its meaning
            }
            break;
        case Command::SlopePositive:
            m_params.slopePositive = true;
            break;
        case Command::SlopeNegative:
            m_params.slopePositive = false;
            break;
        case Command::OutputAlways:
            m_params.outputAlways = true;
            break;
        case Command::OutputIfLocked:
            m_params.outputAlways = false;
            break;
        case Command::ClearAlarms:
            m_alarm = kNoAlarm;
            break;
        case Command::ClearTimestamp:
            m_timestamp = 0;
            break;
        case Command::ReadBack:
            return parameterLine();
        case Command::Parameter:
            switch (command.letter) {
                case 'S':
                    m_params.S = command.value;
                    break;
                case 'F':
                    m_params.F = command.value;
                    break;
                case 'L':
                    m_params.L = command.value;
                    break;
                case 'H':
                    m_params.H = command.value;
                    break;
                case 'W':
                    m_params.W = command.value;
                    break;
                case 'N':
                    m_params.N = command.value;
                    break;
                case 'T':
                    if (!m_enabled) m_dac = command.value * 16;  // tuning by hand only
                    break;
                default:
                    break;
            }
            break;
    }
    return std::nullopt;
}

}  // namespace orvanel::sim
