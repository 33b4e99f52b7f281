#pragma once
// One program per working folder. Two programs in one folder would write their lines into the same
// trend and event files, interleaved, and the one that compacts a file would leave the other
// appending to a file that is gone. The first to start holds "Tavelin.lock" in the folder for as
// long as it runs (a lock the system takes back however the program ends, so that a kill, a crash
// or a power cut leaves no stale lock behind); the file holds its process number, so that a second
// start can bring it to the front.
#include <QString>
#include <QStringList>

namespace orvanel {

class FolderLock {
public:
    static inline const QString kFileName = QStringLiteral("Tavelin.lock");
    enum class Outcome {
        Held,           // this program works in the folder alone
        HeldByAnother,  // another program of ours runs there
        NotPossible,    // no lock can be had (nothing can be made there): nothing is kept there either
    };

    explicit FolderLock(const QString& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    Outcome outcome() const { return m_outcome; }
    // The process that holds the folder (HeldByAnother), 0 when its file does not say.
    qint64 holder() const { return m_holder; }
    // Why no lock could be had (NotPossible), in the system's words.
    const QString& problem() const { return m_problem; }

private:
    Outcome m_outcome = Outcome::NotPossible;
    qint64 m_holder = 0;
    QString m_problem;
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Brings the program that runs as process `pid` to the front: on POSIX systems it is sent
// bringForwardSignal(), on which it raises its own window (the kernel lets only this user, or the
// administrator, signal it); on Windows its toolbar window is found and brought forward from here,
// as the process the user has just started may. False when that could not be done.
bool bringForward(qint64 pid);
// The signal a running program brings its window forward on (SIGUSR2), or 0 where there are none.
int bringForwardSignal();

// Removes what saves cut short by a kill left beside the program's own files in the folder: the
// temporary files (".Tavelin.cfg.XXXX.tmp" and the like) that whole-file writes make beside the
// file they replace, and the probes of a folder's writability. Call only while the folder lock is
// held, when no program of ours is saving there. Returns the names removed.
QStringList removeLeftoverTemporaries(const QString& folder);

}  // namespace orvanel
