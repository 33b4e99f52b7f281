#pragma once
// The program's modal dialogs behind a provider, so that tests answer them without a modal loop.
#include <QString>
#include <memory>
#include <optional>

class QFileDialog;

namespace orvanel {

// What a file dialog shows: the open-file dialog, and the save dialog with the same fields.
struct OpenFileRequest {
    QString title;
    QString initialDir;
    QString fileName;  // proposed: the last choice, or the stored name
    QString defaultExt;
    QString filter;
};

class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    // The chosen path, or nothing when the user cancels. Names that do not exist are accepted.
    virtual std::optional<QString> openFile(const OpenFileRequest& request) = 0;
    // The path to write to, or nothing when the user cancels; replacing a file is confirmed in the
    // dialog. Unless a provider knows better, the user cancels.
    virtual std::optional<QString> saveFile(const OpenFileRequest& request) {
        (void)request;
        return std::nullopt;
    }
    // A modal box with Abort and Retry (Retry the default); true when the answer is Abort.
    virtual bool abortRetry(const QString& title, const QString& text) = 0;
    // The settings could not be saved at Quit (text says why): a box with "Quit Without Saving"
    // and Cancel (the default), so that the program can always be ended; true to end. Unless a
    // provider knows better, the user cancels.
    virtual bool quitWithoutSaving(const QString& title, const QString& text) {
        (void)title;
        (void)text;
        return false;
    }
};

// Qt's open-file dialog as the provider sets it up for a request, not yet shown.
std::unique_ptr<QFileDialog> createOpenFileDialog(const OpenFileRequest& request);
// The first path chosen in such a dialog, its folder named as the request named it.
QString chosenPath(const QFileDialog& dialog);

// The provider in use: Qt's dialogs unless a test installed another. Returns the previous one.
DialogProvider& dialogs();
std::unique_ptr<DialogProvider> setDialogProvider(std::unique_ptr<DialogProvider> provider);

// The open-file dialog component: stored settings, and the path chosen last.
class TOpenDialog {
public:
    QString Title;
    QString FileName;
    QString DefaultExt;
    QString Filter;
    QString InitialDir;
    // Runs the dialog. On a choice, FileName becomes the chosen path (the default extension added
    // to a name without one) and the process's current directory moves to that file's folder.
    bool Execute();
};

}  // namespace orvanel
