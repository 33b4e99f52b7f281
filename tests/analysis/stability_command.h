#pragma once
// orvanel-stability itself (its path in ORVANEL_STABILITY), run as a user runs it.
#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

namespace orvanel::test {

struct CommandRun {
    int code = -1;  // -1: it did not end by itself within two minutes
    QByteArray out, err;
};

// With a memory limit (bytes), so that a reader that grew without bound fails alone instead of
// taking the machine.
CommandRun runStability(const QStringList& args, quint64 memoryLimit = 0);

}  // namespace orvanel::test
