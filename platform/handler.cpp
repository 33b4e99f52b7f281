/*
 * Turns exceptions from program code into messages for one replaceable reporter. failureOf does
 * the catching for both ways of running code: runHandler reports before it returns, while
 * TimerHandler queues the report and sends later failures to the debug output until that report is
 * done.
 */
#include "platform/handler.h"

#include <QDebug>
#include <QTimer>
#include <exception>
#include <optional>

#include "platform/errors.h"

namespace orvanel {

namespace {
ErrorReporter& currentReporter() {
    static ErrorReporter reporter = [](const QString& message) {
        qWarning().noquote() << errorBoxText(message);
    };
    return reporter;
}
}  // namespace

ErrorReporter setErrorReporter(ErrorReporter reporter) {
    ErrorReporter previous = std::move(currentReporter());
    currentReporter() = std::move(reporter);
    return previous;
}

QString errorBoxText(const QString& message) {
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

void reportError(const QString& message) {
    if (currentReporter()) currentReporter()(message);
}

namespace {
// Runs the handler; the message of its failure, if it failed.
std::optional<QString> failureOf(const std::function<void()>& handler) {
    // Error has to be caught before its base std::exception: its message comes back as the QString
    // it was made from, while what() gives bytes to decode in the local encoding.
    try {
        handler();
        return std::nullopt;
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}
}  // namespace

bool runHandler(const std::function<void()>& handler) {
    const auto failure = failureOf(handler);
    if (failure) reportError(*failure);
    return !failure;
}

bool TimerHandler::run(const std::function<void()>& handler) {
    const auto failure = failureOf(handler);
    if (!failure) return true;
    if (m_reporting || !m_context) {
        qWarning().noquote() << errorBoxText(*failure);
        return false;
    }
    m_reporting = true;
    QTimer::singleShot(0, m_context.data(), [this, message = *failure] {
        // Copied to the stack because reportError may run an event loop in which the owner, and
        // this object with it, is destroyed; m_context could not be read then.
        const QPointer<QObject> context = m_context;
        reportError(message);
        if (context) m_reporting = false;  // the owner may have gone while the box was up
    });
    return false;
}

}  // namespace orvanel
