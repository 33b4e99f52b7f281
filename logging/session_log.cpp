/*
 * Opens, writes and closes one log file and keeps the on/off flag in step with it. open, stop and
 * end handle the file first and then pass the new state to turn. append does nothing while the
 * flag is off.
 */
#include "logging/session_log.h"

#include "logging/classic_log.h"
#include "platform/errors.h"

namespace orvanel {

void SessionLog::turn(bool on) {
    const bool was = m_on;
    // Set before the calls below, so that a callback asking on() already gets the new state.
    m_on = on;
    if (m_view) m_view(on);
    if (was != on && m_observer) m_observer(on, m_file.path());
}

void SessionLog::open(OpenMode mode) {
    try {
        if (mode == OpenMode::Append)
            m_file.append();
        else
            m_file.rewrite();
    } catch (...) {
        // A file that was open (a second Start turned logging on) has been closed by now.
        turn(false);
        throw;
    }
    turn(true);
}

void SessionLog::stop() {
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
    }
    turn(false);
}

QString SessionLog::end() {
    if (!m_on) return {};
    QString failure;
    try {
        m_file.close();
    } catch (const Error& e) {
        failure = e.message();
    }
    turn(false);
    return failure;
}

void SessionLog::append(const QByteArray& text36) {
    if (m_on) appendClassicLogLine(m_file, text36);
}

}  // namespace orvanel
