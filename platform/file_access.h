#pragma once
// Whether this user may write a file or make one in a folder, asked without changing anything:
// a folder under Program Files, a share mounted read-only, a folder of another user's. The answer
// is the system's reason when not, in its own words.
#include <QString>
#include <optional>

namespace orvanel {

// Why no file can be made in the folder, or nothing when one can (a file made and removed at once,
// without a name where the system allows it).
std::optional<QString> folderWriteProblem(const QString& folder);

// Why the file cannot be written: an existing one opened for writing and closed again, a missing
// one by its folder. Nothing when it can.
std::optional<QString> fileWriteProblem(const QString& path);

}  // namespace orvanel
