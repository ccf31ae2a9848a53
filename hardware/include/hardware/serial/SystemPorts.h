#pragma once

// The serial ports of this computer: ttyS, ttyUSB and ttyACM devices of the tty class folder that
// have a driver, numbered ttyS k -> k+1, ttyUSB k -> 100+k, ttyACM k -> 200+k. The friendly name
// is the USB product (else the driver name) followed by " (COMn)"; the description is the USB
// manufacturer and product.
//
// Settings (environment): ZV_SERIAL_SYSFS_ROOT, the tty class folder (default /sys/class/tty);
// ZV_SERIAL_PORTS, "n=/dev/path;..." adds ports n at those paths (friendly name "<path> (COMn)").
// Read at every call; any thread.

#include <hardware/serial/SerialPortInfo.h>

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace zv::devices {

/// The n of a friendly name that ends in "(COMn)" after at least one character; none otherwise
/// (also when n does not fit an int).
std::optional<int> portNumberFromFriendlyName(const std::wstring& friendlyName);

/// Appends the ports found, in port-number order.
void enumerateSystemPorts(std::vector<SerialPortInfo>& ports);

/// The device path of port n; empty when no such port is known.
std::string serialPortDevicePath(int portNumber);

/// Program and arguments of the firmware upload tool for port n: "/bin/sh", "updateFW.sh" and the
/// port's device path (the tool lies in the working directory its caller chooses).
QStringList firmwareUpdateCommand(int portNumber);

} // namespace zv::devices
