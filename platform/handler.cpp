#include "platform/handler.h"

#include <QDebug>
#include <exception>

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

bool runHandler(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const Error& e) {
        reportError(e.message());
    } catch (const std::exception& e) {
        reportError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

}  // namespace orvanel
