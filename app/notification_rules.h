#pragma once
// Which moments of the device reach the user as a desktop notification, and what the tray icon
// shows: holdover started and ended, the FLL unlocked after it was locked, an alarm latched, the
// port lost and back, and no status line for two windows. Each kind comes once when its state
// begins and not again while the state stays; each can be switched off. A matter that flaps (a
// state that comes and goes every few seconds) is told twice at once, then once more at the end of
// kCoalesceMs with how often it came. Plain logic, fed with the receive cycle's lines, the port's
// losses and a tick, with clocks a test can give.
#include <QDateTime>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "device/device_format.h"
#include "readings/trend_store.h"

namespace orvanel {

class StatusLine;

enum class NotificationKind {
    HoldoverStarted,
    HoldoverEnded,
    UnlockedAfterLock,
    AlarmLatched,
    PortLost,
    PortBack,
    NoStatusLine
};
inline constexpr int kNotificationKinds = 7;

struct NotificationKindInfo {
    NotificationKind kind;
    const char* key;    // its name in the switch file
    const char* label;  // its menu entry
};
// Every kind, in menu order.
extern const std::array<NotificationKindInfo, kNotificationKinds> kNotificationKindInfo;

// What a notification is about: a newer one on the same matter replaces the older on screen.
enum class NotificationTopic { Holdover, Lock, AlarmLatch, Port, StatusLines };

struct Notification {
    NotificationKind kind;
    NotificationTopic topic;
    bool urgent;  // stays on screen until the user dismisses it
    QString summary;
    QString body;
};

// Which kinds are on; all of them at first.
class NotificationSwitches {
public:
    bool on(NotificationKind kind) const { return m_on[static_cast<std::size_t>(kind)]; }
    void set(NotificationKind kind, bool on) { m_on[static_cast<std::size_t>(kind)] = on; }
    bool operator==(const NotificationSwitches& other) const { return m_on == other.m_on; }
    bool operator!=(const NotificationSwitches& other) const { return !(*this == other); }

private:
    std::array<bool, kNotificationKinds> m_on{true, true, true, true, true, true, true};
};

// The tray icon: the FLL state's colour and letter while the state is current, grey and "?"
// while it is not (no line yet, the monitor closed, the port lost, the lines silent).
struct TrayLook {
    FllBand band = FllBand::Other;
    bool current = false;
    QString toolTip;
    bool operator==(const TrayLook& other) const {
        return band == other.band && current == other.current && toolTip == other.toolTip;
    }
    bool operator!=(const TrayLook& other) const { return !(*this == other); }
};

class NotificationRules {
public:
    using MonotonicClock = std::function<qint64()>;  // milliseconds, never set back
    using WallClock = std::function<QDateTime()>;
    static constexpr qint64 kWindowMs = device_format::kWindowSeconds * 1000;
    // A line is read at the receive cycle's next one-second tick: a little late is not missing.
    static constexpr qint64 kLateMs = 2000;
    // No status line for two windows: this long since the last line (and the line due late).
    static constexpr qint64 kSilenceMs = 2 * kWindowMs;
    // Notifications on one matter: kBurst at once, the rest of kCoalesceMs told in one at its end.
    static constexpr qint64 kCoalesceMs = 120000;
    static constexpr int kBurst = 2;

    // Without clocks: the system's monotonic clock and the current UTC time.
    explicit NotificationRules(MonotonicClock monotonic = {}, WallClock wall = {});

    void setSwitches(const NotificationSwitches& switches) { m_switches = switches; }
    const NotificationSwitches& switches() const { return m_switches; }

    // Each returns the notifications it warrants, with the kinds switched off left out.
    std::vector<Notification> statusLine(const StatusLine& line);
    std::vector<Notification> portLost(const QString& port);
    std::vector<Notification> portBack(const QString& port);
    // Called about once a second. receiving: whether the receive cycle runs (the monitor window
    // is shown); portLost: whether the port is still lost (a lost port that is closed or given up
    // ends its loss without coming back). Two windows without a line while the cycle runs and the
    // port is well are a silence (kSilenceMs, and the line due late); it is counted from the last
    // line, the start of the cycle or the port's return, whichever is last, and the line due
    // after the settling window after an adjustment is awaited. Also tells what was held back on a
    // matter that flapped.
    std::vector<Notification> tick(bool receiving, bool portLost);

    // Told when a silence begins (with what its notification says of it) and when a status line
    // ends it (with how long it lasted), whether or not its notification is switched on: the event
    // log keeps silences.
    using SilenceObserver = std::function<void(bool begun, const QString& text)>;
    void setSilenceObserver(SilenceObserver observer) { m_silenceObserver = std::move(observer); }

    TrayLook trayLook() const;

private:
    void add(std::vector<Notification>& out, Notification notification) const;
    // Holds back what a matter that flaps brings beyond kBurst in kCoalesceMs.
    std::vector<Notification> coalesce(std::vector<Notification> out);
    // What was held back on each matter whose time is up: one notification each.
    void tellHeldBack(std::vector<Notification>& out);
    // Where the silence watch starts counting.
    enum class WatchFrom { Line, CycleStart, PortBack };
    void watchFromNow(WatchFrom from, qint64 expectedGapMs = kWindowMs);
    QString nowText() const;

    MonotonicClock m_monotonic;
    WallClock m_wall;
    NotificationSwitches m_switches;

    // What the last status lines said; 0 until a line said it with a documented letter.
    char m_fllState = 0;
    char m_alarmLatch = 0;
    bool m_haveLine = false;
    int m_dac = 0;
    QDateTime m_lastLineAt;
    qint64 m_holdoverSinceMs = 0;        // monotonic
    bool m_holdoverAtFirstLine = false;  // it began before the first line: its length is at least this

    QString m_lostPort;  // the port that is lost, empty while it is well
    bool m_receiving = false;
    // The silence watch while the receive cycle runs and the port is well: since when, and how
    // long the gap to the next line may be.
    std::optional<qint64> m_watchFromMs;
    WatchFrom m_watchFrom = WatchFrom::CycleStart;
    QDateTime m_watchFromAt;
    qint64 m_expectedGapMs = kWindowMs;
    bool m_silent = false;
    bool m_silenceNotified = false;
    qint64 m_silentSinceMs = 0;  // the last line, or the start of the watch
    SilenceObserver m_silenceObserver;

    // Per matter: since when notifications on it are counted, how many were shown, what each
    // kind came to, and the latest held back.
    struct Coalescing {
        qint64 sinceMs = 0;
        int shown = 0;
        std::array<int, kNotificationKinds> counts{};
        std::optional<Notification> heldBack;
        bool urgent = false;
    };
    std::map<NotificationTopic, Coalescing> m_coalescing;
};

}  // namespace orvanel
