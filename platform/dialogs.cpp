#include "platform/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace orvanel {

namespace {
// A file dialog for the request; "*.*" means every file, as it does on Windows, names without an
// extension included.
QFileDialog* newFileDialog(const OpenFileRequest& request) {
    QString filter = request.filter;
    filter.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    auto* dialog = new QFileDialog(nullptr, request.title, request.initialDir, filter);
    dialog->setOption(QFileDialog::ReadOnly, false);
    dialog->setDefaultSuffix(request.defaultExt);
    if (!request.fileName.isEmpty()) dialog->selectFile(request.fileName);
    return dialog;
}

class QtDialogs : public DialogProvider {
public:
    std::optional<QString> openFile(const OpenFileRequest& request) override {
        return run(createOpenFileDialog(request).release());
    }

    std::optional<QString> saveFile(const OpenFileRequest& request) override {
        QFileDialog* dialog = newFileDialog(request);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        return run(dialog);
    }

    bool abortRetry(const QString& title, const QString& text) override {
        // Abort, then Retry, whatever order the platform gives accept and reject buttons; every
        // answer but Abort tries again: Retry, Enter, Escape and the close box.
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton);
        QPushButton* abort = box.addButton(QStringLiteral("&Abort"), QMessageBox::ActionRole);
        QPushButton* retry = box.addButton(QStringLiteral("&Retry"), QMessageBox::ActionRole);
        box.setDefaultButton(retry);
        box.setEscapeButton(retry);
        box.exec();
        return box.clickedButton() == abort;
    }

private:
    static std::optional<QString> run(QFileDialog* dialog);
};

std::optional<QString> QtDialogs::run(QFileDialog* dialog) {
    // Taken down before the choice is acted on: a dialog left up would watch its folder while a
    // plot writes its scratch copy there.
    const std::unique_ptr<QFileDialog> owned(dialog);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return dialog->selectedFiles().first();
}
}  // namespace

std::unique_ptr<QFileDialog> createOpenFileDialog(const OpenFileRequest& request) {
    std::unique_ptr<QFileDialog> dialog(newFileDialog(request));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    return dialog;
}

namespace {
std::unique_ptr<DialogProvider>& current() {
    static std::unique_ptr<DialogProvider> provider = std::make_unique<QtDialogs>();
    return provider;
}
}  // namespace

DialogProvider& dialogs() {
    return *current();
}

std::unique_ptr<DialogProvider> setDialogProvider(std::unique_ptr<DialogProvider> provider) {
    auto previous = std::move(current());
    current() = provider ? std::move(provider) : std::make_unique<QtDialogs>();
    return previous;
}

bool TOpenDialog::Execute() {
    OpenFileRequest request{Title, InitialDir, FileName, DefaultExt, Filter};
    const auto chosen = dialogs().openFile(request);
    if (!chosen || chosen->isEmpty()) return false;
    QFileInfo info(*chosen);
    QString path = info.absoluteFilePath();
    if (!DefaultExt.isEmpty() && info.suffix().isEmpty() && !info.fileName().endsWith(QLatin1Char('.')))
        path += QLatin1Char('.') + DefaultExt;
    FileName = QDir::toNativeSeparators(path);
    QDir::setCurrent(QFileInfo(path).absolutePath());
    return true;
}

}  // namespace orvanel
