/*
 * Keeps the log file and the on/off state of logging in step, and tells the view and the observer
 * through turn(). append() writes while logging is on and turns a run of failed lines into one
 * exception and one notice, followed by a notice when writing works again.
 */
#include "records/session_log.h"

#include "platform/errors.h"
#include "records/classic_log.h"

namespace orvanel {

void SessionLog::turn(bool on) {
    const bool was = m_on;
    m_on = on;
    // A second Start while logging runs is no change, so a failure in progress and its count live
    // on. The view is told even then, the observer only of a change.
    if (was != on) {
        m_failing = false;
        m_notLogged = 0;
    }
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

// An Error from the close does not stop logging from being turned off.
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
    if (!m_on) return;
    try {
        appendClassicLogLine(m_file, text36);
    } catch (const Error& e) {
        // If three lines fail and the fourth is written, the first throws, the next two only raise
        // the count, and the fourth reports 3 lines lost.
        ++m_notLogged;
        if (m_failing) return;  // said once, at the first
        m_failing = true;
        if (m_trouble.failing) m_trouble.failing(e.message());
        throw;
    }
    if (m_failing) {
        m_failing = false;
        if (m_trouble.worksAgain) m_trouble.worksAgain(m_file.path(), m_notLogged);
    }
    m_notLogged = 0;
}

}  // namespace orvanel
