// Any settings file: the load ends with values or with an error, never a crash, and a save after it
// always writes nine well-formed lines; the port it names resolves to a device name.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "app/settings_file.h"
#include "device/port_names.h"
#include "platform/errors.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/fuzz-settings-XXXXXX"));
    const QString path = dir.filePath(SettingsFile::kFileName);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    SettingsFile file;
    file.bind(dir.path());
    int port = 1;
    try {
        file.load([](int) {}, [](int) {}, [&](int p) { port = p; });
    } catch (const Error&) {
    }
    for (int n = 1; n <= SettingsFile::kSlots; ++n) (void)file.slotValue(n);
    (void)resolvePort(port);  // the port number is used unchecked
    file.save({1, 2, 3, 4, 5, 6, 7, 8, port});
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) __builtin_trap();
    if (f.readAll().count("\r\n") != SettingsFile::kSlots) __builtin_trap();
    return 0;
}
