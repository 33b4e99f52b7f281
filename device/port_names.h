#pragma once
// Where "COM<n>" is on this machine. On Windows it is the device itself. Elsewhere a link named
// COM<n> in the ports folder ($XDG_CONFIG_HOME, by default ~/.config, then Orvanel_Tavelin/ports)
// wins; otherwise COM<n> is /dev/ttyS<n-1>. The link is looked up anew at each call.
#include <QString>

namespace orvanel {

struct ResolvedPort {
    QString comName;     // "COM3"
    QString systemPath;  // what is opened: "COM3", "/dev/ttyUSB0", "/dev/ttyS2"
    bool viaLink = false;
    bool present = false;  // the device exists now
};

QString portsFolder();
ResolvedPort resolvePort(int number);
// "COM3", or "COM3 (/dev/ttyUSB0)" where COM3 is another device, as messages and events name it.
QString portDescription(const ResolvedPort& port);

}  // namespace orvanel
