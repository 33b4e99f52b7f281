/*
 * Turns status lines, port changes and a regular tick into notifications to show and the tray's
 * text. Events are compared with the state remembered from before; add() then drops the kinds
 * switched off, and coalesce() limits how many of one topic come out in a row. Silence is noticed
 * and held-back notifications are released in tick(), so it has to be called regularly even when
 * nothing arrives. Lengths are measured on the monotonic clock and times in the texts come from
 * the wall clock, so the two must not be mixed.
 */
#include "app/notification_rules.h"

#include <QElapsedTimer>
#include <QStringList>

#include "device/report_lines.h"
#include "readings/status_view.h"

namespace orvanel {

// tellHeldBack() lists its counts in the order of these rows, with the labels as its words; a kind
// without a row would be counted but not named.
const std::array<NotificationKindInfo, kNotificationKinds> kNotificationKindInfo = {{
    {NotificationKind::HoldoverStarted, "holdover-started", "Holdover started"},
    {NotificationKind::HoldoverEnded, "holdover-ended", "Holdover ended"},
    {NotificationKind::UnlockedAfterLock, "unlocked-after-lock", "Unlocked after lock"},
    {NotificationKind::AlarmLatched, "alarm-latched", "Alarm latched"},
    {NotificationKind::PortLost, "port-lost", "Port lost"},
    {NotificationKind::PortBack, "port-back", "Port back"},
    {NotificationKind::NoStatusLine, "no-status-line", "No status line for two windows"},
}};

namespace {

// statusLine() skips a letter outside the known bands, so one garbled character neither ends a
// holdover nor counts as a lost lock.
bool knownFllState(char state) {
    return fllBandOf(state) != FllBand::Other;
}

// The alarm latch's letters, as the device's manual names the alarms; null for another letter.
const char* alarmName(char latch) {
    const device_format::Letter* letter = device_format::letterOf(device_format::kAlarmLatches, latch);
    return letter ? letter->name : nullptr;
}

QString utcText(const QDateTime& at) {
    return at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

// A length as "34 s", "12 min 34 s", or "3 h 05 min" from an hour on.
QString lengthText(qint64 ms) {
    // Rounded to whole seconds before the unit is chosen, so "60 s" cannot appear: 59 499 ms gives
    // "59 s" and 59 500 ms gives "1 min 00 s". From an hour on the seconds are dropped: 11 100 000
    // ms gives "3 h 05 min".
    const qint64 seconds = (ms + 500) / 1000;
    if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

NotificationRules::NotificationRules(MonotonicClock monotonic, WallClock wall)
    : m_monotonic(std::move(monotonic)), m_wall(std::move(wall)) {
    if (!m_monotonic) {
        // Starts at the first call, so the first reading is about 0; only differences are used.
        // The shared pointer lets the lambda start the timer though its captures are const, and
        // copies of the clock count from the same start.
        m_monotonic = [timer = std::make_shared<QElapsedTimer>()] {
            if (!timer->isValid()) timer->start();
            return timer->elapsed();
        };
    }
    if (!m_wall) m_wall = [] { return QDateTime::currentDateTimeUtc(); };
}

// Kinds switched off are dropped before coalesce() sees them, so they use up no place in a burst
// and do not appear in its counts.
void NotificationRules::add(std::vector<Notification>& out, Notification notification) const {
    if (m_switches.on(notification.kind)) out.push_back(std::move(notification));
}

QString NotificationRules::nowText() const {
    return utcText(m_wall());
}

// Starts the silence watch afresh. The same moment is taken from both clocks: one to measure by in
// tick(), one to name in its text. An empty m_watchFromMs means that nothing is being watched.
void NotificationRules::watchFromNow(WatchFrom from, qint64 expectedGapMs) {
    m_watchFromMs = m_monotonic();
    m_watchFrom = from;
    m_watchFromAt = m_wall();
    m_expectedGapMs = expectedGapMs;
}

// The end of a silence is dealt with first, while m_silentSinceMs still describes it; then the
// watch restarts from this line, and the FLL state and alarm latch are compared with those of the
// lines before.
std::vector<Notification> NotificationRules::statusLine(const StatusLine& line) {
    std::vector<Notification> out;
    const qint64 now = m_monotonic();
    const char state = line.fllState();
    const char latch = line.alarmLatch();
    const bool first = !m_haveLine;
    m_haveLine = true;
    m_dac = line.dacValue();
    m_lastLineAt = m_wall();
    const QString at = utcText(m_lastLineAt);

    // The end is told only if the start was: m_silenceNotified holds what the switch said in
    // tick(). The observer below hears of both, whatever the switches say.
    if (m_silent && m_silenceNotified)
        add(out, {NotificationKind::NoStatusLine, NotificationTopic::StatusLines, false,
                  QStringLiteral("Status lines again"),
                  QStringLiteral("A status line came at %1, after %2 without one.")
                      .arg(at, lengthText(now - m_silentSinceMs))});
    if (m_silent && m_silenceObserver)
        m_silenceObserver(false,
                          QStringLiteral("after %1 without one").arg(lengthText(now - m_silentSinceMs)));
    m_silent = false;
    m_silenceNotified = false;
    // After an adjustment the device leaves the settling window without a line.
    watchFromNow(WatchFrom::Line, device_format::secondsToNextLine(line.frequencyChange()) * 1000);

    if (knownFllState(state) && state != m_fllState) {
        const char was = m_fllState;
        if (state == device_format::kHoldover) {
            // A holdover already there at the first line began at an unknown time before it, so
            // its length is a lower bound: ended 754 000 ms later, it reads "After at least 12 min
            // 34 s".
            m_holdoverAtFirstLine = first;
            m_holdoverSinceMs = now;
            add(out, {NotificationKind::HoldoverStarted, NotificationTopic::Holdover, true,
                      first ? QStringLiteral("Holdover under way") : QStringLiteral("Holdover started"),
                      QStringLiteral("The FLL holds the DAC at %1 without its reference (status line at %2).")
                          .arg(m_dac)
                          .arg(at)});
        } else if (was == device_format::kHoldover) {
            add(out, {NotificationKind::HoldoverEnded, NotificationTopic::Holdover, false,
                      QStringLiteral("Holdover ended"),
                      QStringLiteral("After %1%2 the FLL is %3, DAC %4 (status line at %5).")
                          .arg(m_holdoverAtFirstLine ? QStringLiteral("at least ") : QString(),
                               lengthText(now - m_holdoverSinceMs),
                               QString::fromLatin1(fllBandName(fllBandOf(state))))
                          .arg(m_dac)
                          .arg(at)});
        }
        // Only a direct step from locked to unlocked counts. Locked, holdover, unlocked gives the
        // two holdover notifications and not this one.
        if (was == device_format::kLocked && state == device_format::kUnlocked)
            add(out,
                {NotificationKind::UnlockedAfterLock, NotificationTopic::Lock, true,
                 QStringLiteral("FLL unlocked"),
                 QStringLiteral("The FLL lost its lock, DAC %1 (status line at %2).").arg(m_dac).arg(at)});
        m_fllState = state;
    }

    // A letter without a name is ignored and the remembered one stays; the same letter on line
    // after line is told once.
    if (const char* name = alarmName(latch); name && latch != m_alarmLatch) {
        // The U of every power-up is no news at the first line; the other alarms are.
        const bool news =
            latch != device_format::kNoAlarm && !(first && latch == device_format::kAlarmUnlocked);
        if (news)
            add(out, {NotificationKind::AlarmLatched, NotificationTopic::AlarmLatch, true,
                      QStringLiteral("Alarm latched: %1").arg(QString::fromLatin1(name)),
                      QStringLiteral("The alarm latch shows %1 until it is cleared (status line at %2).")
                          .arg(QString::fromLatin1(name), at)});
        // Remembered even when it was no news, so the power-up letter passed over at the first
        // line is not reported at the second.
        m_alarmLatch = latch;
    }
    return coalesce(std::move(out));
}

// The port must have a name, since an empty m_lostPort stands for "not lost". Repeated calls
// during one loss give nothing.
std::vector<Notification> NotificationRules::portLost(const QString& port) {
    std::vector<Notification> out;
    if (!m_lostPort.isEmpty()) return out;
    m_lostPort = port;
    // The lost port already explains the missing lines, so the silence watch stops until
    // watchFromNow() is called again.
    m_watchFromMs.reset();
    m_silent = false;
    m_silenceNotified = false;
    add(out,
        {NotificationKind::PortLost, NotificationTopic::Port, true, QStringLiteral("Port lost"),
         QStringLiteral("%1 went away at %2. While the monitor window is shown, it is opened again as soon "
                        "as it is back.")
             .arg(port, nowText())});
    return coalesce(std::move(out));
}

std::vector<Notification> NotificationRules::portBack(const QString& port) {
    std::vector<Notification> out;
    if (m_lostPort.isEmpty()) return out;
    m_lostPort.clear();
    // While not receiving no lines are expected; tick() then starts the watch when receiving
    // begins.
    if (m_receiving) watchFromNow(WatchFrom::PortBack);
    add(out, {NotificationKind::PortBack, NotificationTopic::Port, false, QStringLiteral("Port back"),
              QStringLiteral("%1 is open again since %2.").arg(port, nowText())});
    return coalesce(std::move(out));
}

std::vector<Notification> NotificationRules::tick(bool receiving, bool portLost) {
    std::vector<Notification> out;
    tellHeldBack(out);
    // The caller's state shows the port open again though portBack() was not called: the loss is
    // forgotten without a notification, and a later portBack() gives none either.
    if (!portLost && !m_lostPort.isEmpty()) {
        m_lostPort.clear();
        if (m_receiving) watchFromNow(WatchFrom::PortBack);
    }
    if (receiving != m_receiving) {
        m_receiving = receiving;
        m_silent = false;
        m_silenceNotified = false;
        m_watchFromMs.reset();
        // With the port still lost the watch waits; it starts once the port is back.
        if (receiving && m_lostPort.isEmpty()) watchFromNow(WatchFrom::CycleStart);
    }
    // One silence is told once: m_silent stays set until a line comes, the port is lost or
    // receiving changes.
    if (!m_watchFromMs || m_silent) return out;
    const qint64 now = m_monotonic();
    // Two windows without a line, and the line due (after the settling window too) late.
    if (now - *m_watchFromMs < std::max(kSilenceMs, m_expectedGapMs + kLateMs)) return out;
    m_silent = true;
    // Counted from the start of the watch, not from this tick: a watch begun at 10 000 ms and a
    // line at 100 000 ms give "1 min 30 s", whenever the silence was noticed.
    m_silentSinceMs = *m_watchFromMs;
    m_silenceNotified = m_switches.on(NotificationKind::NoStatusLine);
    const QString since = utcText(m_watchFromAt);
    QString body;
    switch (m_watchFrom) {
        case WatchFrom::Line:
            body = QStringLiteral("The last one came at %1.").arg(since);
            break;
        case WatchFrom::CycleStart:
            body = QStringLiteral(
                       "None since the monitor started at %1; the device may be off, or on another port.")
                       .arg(since);
            break;
        case WatchFrom::PortBack:
            body = QStringLiteral("None since the port was back at %1.").arg(since);
            break;
    }
    if (m_silenceObserver) m_silenceObserver(true, body);
    // Kept apart from out, which may already hold what tellHeldBack() released; passing those
    // through coalesce() would count them a second time.
    std::vector<Notification> silence;
    add(silence, {NotificationKind::NoStatusLine, NotificationTopic::StatusLines, true,
                  QStringLiteral("No status line for two windows"), body});
    for (Notification& n : coalesce(std::move(silence))) out.push_back(std::move(n));
    return out;
}

// Lets the first kBurst notifications of a topic through, then holds back the rest, keeping only
// the latest in full and the others as counts.
std::vector<Notification> NotificationRules::coalesce(std::vector<Notification> in) {
    std::vector<Notification> out;
    const qint64 now = m_monotonic();
    for (Notification& n : in) {
        Coalescing& c = m_coalescing[n.topic];
        // A count that has run out starts anew here only if nothing is held back; otherwise it is
        // left to tellHeldBack(), as a reset would lose the held notification.
        if (c.shown == 0 || (!c.heldBack && now - c.sinceMs >= kCoalesceMs)) {
            c = Coalescing();
            c.sinceMs = now;
        }
        ++c.counts[static_cast<std::size_t>(n.kind)];
        if (c.shown < kBurst) {
            ++c.shown;
            out.push_back(std::move(n));
        } else {
            // Urgency sticks: a later calm notification replaces the text but does not make the
            // summary calm.
            c.urgent = c.urgent || n.urgent;
            c.heldBack = std::move(n);
        }
    }
    return out;
}

void NotificationRules::tellHeldBack(std::vector<Notification>& out) {
    const qint64 now = m_monotonic();
    for (auto& [topic, c] : m_coalescing) {
        if (!c.heldBack || now - c.sinceMs < kCoalesceMs) continue;
        // The latest as it stands, and how often the matter came in the time counted.
        Notification n = std::move(*c.heldBack);
        QStringList often;
        for (const NotificationKindInfo& info : kNotificationKindInfo)
            if (const int times = c.counts[static_cast<std::size_t>(info.kind)]; times > 0)
                often << QStringLiteral("%1 %2")
                             .arg(QString::fromLatin1(info.label))
                             .arg(times == 1 ? QStringLiteral("once")
                                             : QStringLiteral("%1 times").arg(times));
        n.urgent = c.urgent;
        // Rounded to the nearest minute: 570 000 ms gives 10, 569 999 ms gives 9.
        n.body += QStringLiteral("\nIn the last %1 min: %2.")
                      .arg((now - c.sinceMs + 30000) / 60000)
                      .arg(often.join(QStringLiteral(", ")));
        // This one starts the next count.
        c = Coalescing();
        // The summary takes the first place of the new burst. Its kind is counted before it is
        // moved into out.
        c.sinceMs = now;
        c.shown = 1;
        ++c.counts[static_cast<std::size_t>(n.kind)];
        out.push_back(std::move(n));
    }
}

// The first cause that applies is the only one named, so a lost port hides a closed monitor
// window, and that hides a silence.
TrayLook NotificationRules::trayLook() const {
    TrayLook look;
    QStringList lines{QStringLiteral("Orvanel Tavelin")};
    if (!m_lostPort.isEmpty())
        lines << QStringLiteral("Port %1 lost").arg(m_lostPort);
    else if (!m_receiving)
        lines << QStringLiteral("Monitor window closed");
    else if (m_silent)
        lines << QStringLiteral("No status line for two windows");
    else if (!m_haveLine)
        lines << QStringLiteral("No status line yet");
    if (m_haveLine) {
        look.band = fllBandOf(m_fllState);
        // The last values stay in the tooltip when lines stop coming; current tells whether they
        // still hold. It is also false while no known FLL letter has been seen.
        look.current = m_receiving && m_lostPort.isEmpty() && !m_silent && look.band != FllBand::Other;
        lines << QStringLiteral("FLL state: %1").arg(QString::fromLatin1(fllBandName(look.band)));
        if (const char* name = alarmName(m_alarmLatch))
            lines << QStringLiteral("Alarm latch: %1").arg(QString::fromLatin1(name));
        lines << QStringLiteral("DAC: %1").arg(m_dac);
        lines << QStringLiteral("Last status line: %1").arg(utcText(m_lastLineAt));
    }
    look.toolTip = lines.join(QLatin1Char('\n'));
    return look;
}

}  // namespace orvanel
