/*
 * On Windows, flushes standard output, then switches it to binary; elsewhere it does nothing.
 */
#include "platform/standard_output.h"

#include <QtGlobal>
#include <cstdio>
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace orvanel {

void printLinesAsTheyAre() {
#ifdef Q_OS_WIN
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

}  // namespace orvanel
