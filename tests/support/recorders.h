#pragma once
// Test stand-ins for the error box and the modal dialogs.
#include <QStringList>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dialogs.h"
#include "platform/handler.h"

namespace orvanel::test {

// Records every error box message while it lives.
class ErrorRecorder {
public:
    ErrorRecorder() {
        m_previous = setErrorReporter([this](const QString& m) {
            messages << m;
            if (whileShown) whileShown();
        });
    }
    ~ErrorRecorder() { setErrorReporter(m_previous); }
    QStringList messages;
    // Runs while the box is "up", for a test that plays a modal box with an event loop of its own.
    std::function<void()> whileShown;

private:
    ErrorReporter m_previous;
};

// Records the warnings Qt's message handler gets while it lives (what would go to standard error).
class WarningRecorder {
public:
    WarningRecorder() {
        current() = this;
        m_previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type != QtDebugMsg && type != QtInfoMsg && current()) current()->messages << text;
            });
    }
    ~WarningRecorder() {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    WarningRecorder(const WarningRecorder&) = delete;
    WarningRecorder& operator=(const WarningRecorder&) = delete;
    QStringList messages;

private:
    static WarningRecorder*& current() {
        static WarningRecorder* recorder = nullptr;
        return recorder;
    }
    QtMessageHandler m_previous;
};

// Answers the dialogs from queues set by the test; an empty queue cancels (or aborts).
class ScriptedDialogs : public DialogProvider {
public:
    std::deque<std::optional<QString>> fileAnswers;  // nullopt: cancel
    std::deque<std::optional<QString>> saveAnswers;  // nullopt: cancel
    std::deque<bool> abortAnswers;                   // true: Abort, false: Retry
    std::deque<bool> quitAnswers;                    // true: Quit Without Saving, false: Cancel
    std::vector<OpenFileRequest> fileRequests;
    std::vector<OpenFileRequest> saveRequests;
    QStringList abortRetryTexts;
    QStringList quitTexts;

    std::optional<QString> openFile(const OpenFileRequest& request) override {
        fileRequests.push_back(request);
        if (fileAnswers.empty()) return std::nullopt;
        const bool cancel = !fileAnswers.front().has_value();
        const QString path = fileAnswers.front().value_or(QString());
        fileAnswers.pop_front();
        if (cancel) return std::nullopt;
        return path;
    }
    std::optional<QString> saveFile(const OpenFileRequest& request) override {
        saveRequests.push_back(request);
        if (saveAnswers.empty()) return std::nullopt;
        const std::optional<QString> answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    bool quitWithoutSaving(const QString& title, const QString& text) override {
        quitTexts << title + QStringLiteral("|") + text;
        if (quitAnswers.empty()) return false;
        const bool quit = quitAnswers.front();
        quitAnswers.pop_front();
        return quit;
    }
    bool abortRetry(const QString& title, const QString& text) override {
        abortRetryTexts << title + QStringLiteral("|") + text;
        if (abortAnswers.empty()) return true;
        const bool abort = abortAnswers.front();
        abortAnswers.pop_front();
        return abort;
    }
};

// Installs a ScriptedDialogs for as long as it lives.
class DialogScope {
public:
    DialogScope() {
        auto owned = std::make_unique<ScriptedDialogs>();
        dialogs = owned.get();
        m_previous = setDialogProvider(std::move(owned));
    }
    ~DialogScope() { setDialogProvider(std::move(m_previous)); }
    ScriptedDialogs* dialogs;

private:
    std::unique_ptr<DialogProvider> m_previous;
};

}  // namespace orvanel::test
