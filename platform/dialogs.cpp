#include "platform/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "platform/application.h"
#include "platform/system_path.h"

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvanel {

namespace {
// Qt's file dialog takes its folder as text. A folder whose name's bytes are not UTF-8 has no such
// text, and the dialog would show the folder above it instead; on Linux it is given the process's
// own descriptor of the folder, a name the system resolves to it, and what is chosen there is
// named as the program names the folder. Lives as long as the dialog.
class FolderAlias : public QObject {
    Q_OBJECT
public:
    explicit FolderAlias(const QString& folder) : m_folder(folder) {
#if defined(Q_OS_LINUX)
        const QByteArray bytes = systemPath(folder);
        if (bytes == QFile::encodeName(folder)) return;
        m_fd = ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd >= 0) m_alias = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
#endif
    }
    ~FolderAlias() override {
#if defined(Q_OS_LINUX)
        if (m_fd >= 0) ::close(m_fd);
#endif
    }
    QString shown() const { return m_alias.isEmpty() ? m_folder : m_alias; }
    QString named(const QString& path) const {
        if (m_alias.isEmpty() || !(path == m_alias || path.startsWith(m_alias + QLatin1Char('/')))) return path;
        return m_folder + path.mid(m_alias.size());
    }

private:
    QString m_folder;
    QString m_alias;
    int m_fd = -1;
};

// A file dialog for the request; "*.*" means every file, as it does on Windows, names without an
// extension included.
QFileDialog* newFileDialog(const OpenFileRequest& request) {
    QString filter = request.filter;
    filter.replace(QStringLiteral("*.*"), QStringLiteral("*"));
    auto alias = std::make_unique<FolderAlias>(request.initialDir);
    auto* dialog = new QFileDialog(nullptr, request.title, alias->shown(), filter);
    alias.release()->setParent(dialog);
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
        // answer but Abort tries again: Retry, Enter, Escape and the close box. A program that is
        // ending aborts, since no box stays up for an answer then.
        if (terminationRequested()) return true;
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton);
        QPushButton* abort = box.addButton(QStringLiteral("&Abort"), QMessageBox::ActionRole);
        QPushButton* retry = box.addButton(QStringLiteral("&Retry"), QMessageBox::ActionRole);
        box.setDefaultButton(retry);
        box.setEscapeButton(retry);
        box.exec();
        return box.clickedButton() == abort || terminationRequested();
    }

    bool quitWithoutSaving(const QString& title, const QString& text) override {
        // A program that is ending (a signal, the session's end) waits on no box.
        if (terminationRequested() || sessionEnding()) return true;
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton);
        QPushButton* quit =
            box.addButton(QStringLiteral("&Quit Without Saving"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(cancel);
        box.setEscapeButton(cancel);
        box.exec();
        return box.clickedButton() == quit || terminationRequested() || sessionEnding();
    }

private:
    static std::optional<QString> run(QFileDialog* dialog);
};

std::optional<QString> QtDialogs::run(QFileDialog* dialog) {
    // Taken down before the choice is acted on: a dialog left up would watch its folder while a
    // plot writes its scratch copy there.
    const std::unique_ptr<QFileDialog> owned(dialog);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    return chosenPath(*dialog);
}
}  // namespace

QString chosenPath(const QFileDialog& dialog) {
    const QString first = dialog.selectedFiles().value(0);
    const auto* alias = dialog.findChild<FolderAlias*>(QString(), Qt::FindDirectChildrenOnly);
    return alias ? alias->named(first) : first;
}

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
    enterFolder(QFileInfo(path).absolutePath());
    return true;
}

}  // namespace orvanel

#include "dialogs.moc"
