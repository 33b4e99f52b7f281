// Built where prometheus-cpp is missing: the recorder runs, without the endpoint.
#include "recorder/metrics.h"

namespace orvanel::recorder {

bool Metrics::available() {
    return false;
}

std::unique_ptr<Metrics> Metrics::start(const QString&, const QString&, const QString&, QString& error) {
    error = QStringLiteral("this build has no metrics endpoint (prometheus-cpp was not found)");
    return nullptr;
}

}  // namespace orvanel::recorder
