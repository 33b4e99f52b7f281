#pragma once
// The program's windows, created hidden in their fixed order at start-up and destroyed at exit.
#include <memory>

#include "device/serial_backend.h"

namespace orvanel {

class LiveViews;

class Program {
public:
    // Creates the eight windows; the toolbar's creation loads the settings file or starts a first
    // run. backend: the serial driver below the port component.
    explicit Program(std::unique_ptr<SerialBackend> backend = makeQtSerialBackend());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Makes the main window visible, as the event loop does when it starts: the first-run port
    // window in a first run, else the toolbar.
    void showMainWindow();

    // The trends and the event log of this run.
    LiveViews& liveViews() { return *m_liveViews; }

private:
    std::unique_ptr<LiveViews> m_liveViews;
};

}  // namespace orvanel
