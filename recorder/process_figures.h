#pragma once
// The recorder's own figures, as Prometheus's client libraries export them for a process: its
// processor time, memory and file descriptors, read from the system at each scrape.

namespace orvanel::recorder {

struct ProcessFigures {      // each -1 where the system does not tell
    double cpuSeconds = -1;  // user and system
    double residentBytes = -1;
    double virtualBytes = -1;
    double openDescriptors = -1;
    double maxDescriptors = -1;  // the soft limit
};

ProcessFigures processFigures();

}  // namespace orvanel::recorder
