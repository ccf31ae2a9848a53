#include "hardware/serial/SystemPorts.h"

#include <cctype>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace zv::devices {

namespace {

struct FoundPort
{
    std::string devicePath;
    SerialPortInfo info;
};

std::wstring wide(const std::string& text)
{
    return QString::fromStdString(text).toStdWString();
}

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// USB devices keep their strings a few folders above the tty's device folder.
std::string usbString(const fs::path& deviceFolder, const char* file)
{
    std::error_code error;
    fs::path folder = fs::canonical(deviceFolder, error);
    if (error)
        return {};
    for (int up = 0; up < 4 && !folder.empty(); ++up, folder = folder.parent_path()) {
        if (fs::is_regular_file(folder / file, error))
            return firstLine(folder / file);
        if (folder == folder.root_path())
            break;
    }
    return {};
}

// Read through Qt, whose writers (the web engine as it starts, the Python set-up) hold the same
// lock: the ports are enumerated on the device thread, and a variable added meanwhile
// reallocates the environment under a plain getenv.
std::string setting(const char* name, const char* fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : value.toStdString();
}

// "n=/dev/path;..." of the setting; malformed entries are skipped.
void addConfiguredPorts(std::map<int, FoundPort>& ports)
{
    const QStringList entries = QString::fromStdString(setting("ZV_SERIAL_PORTS", "")).split(';', Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const auto equals = entry.indexOf('=');
        if (equals <= 0)
            continue;
        bool ok = false;
        const int number = entry.left(equals).trimmed().toInt(&ok);
        const std::string path = entry.mid(equals + 1).trimmed().toStdString();
        if (!ok || number < 0 || path.empty() || ports.count(number))
            continue;
        ports[number] = {path, {number, wide(path + " (COM" + std::to_string(number) + ")"), {}}};
    }
}

void addSysfsPorts(std::map<int, FoundPort>& ports)
{
    static const std::regex ttyName("(ttyS|ttyUSB|ttyACM)([0-9]{1,6})");
    const fs::path root = setting("ZV_SERIAL_SYSFS_ROOT", "/sys/class/tty");
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, ttyName))
            continue;
        const fs::path device = entry.path() / "device";
        if (!fs::exists(device / "driver", error))
            continue;
        const int k = std::stoi(match[2].str());
        const int number = match[1] == "ttyS" ? k + 1 : match[1] == "ttyUSB" ? 100 + k : 200 + k;
        if (ports.count(number))
            continue;
        const std::string product = usbString(device, "product");
        const std::string manufacturer = usbString(device, "manufacturer");
        std::string label = product;
        if (label.empty()) {
            const fs::path driver = fs::read_symlink(device / "driver", error);
            label = error ? fs::canonical(device / "driver", error).filename().string() : driver.filename().string();
        }
        std::string description = manufacturer;
        if (!manufacturer.empty() && !product.empty())
            description += " ";
        description += product;
        ports[number] = {"/dev/" + name,
                         {number, wide(label + " (COM" + std::to_string(number) + ")"), wide(description)}};
    }
}

std::map<int, FoundPort> findPorts()
{
    std::map<int, FoundPort> ports;
    addConfiguredPorts(ports);
    addSysfsPorts(ports);
    return ports;
}

} // namespace

std::optional<int> portNumberFromFriendlyName(const std::wstring& friendlyName)
{
    static const std::wregex pattern(L".+[(]COM(\\d+)[)]");
    std::wsmatch match;
    if (!std::regex_match(friendlyName, match, pattern))
        return std::nullopt;
    try {
        std::size_t used = 0;
        const long long number = std::stoll(match[1].str(), &used);
        if (number > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(number);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void enumerateSystemPorts(std::vector<SerialPortInfo>& ports)
{
    for (auto& [number, port] : findPorts()) {
        // The same filter as on systems whose names are not built here.
        const auto parsed = portNumberFromFriendlyName(port.info.friendlyName);
        if (!parsed)
            continue;
        port.info.portNumber = *parsed;
        ports.push_back(port.info);
    }
}

std::string serialPortDevicePath(int portNumber)
{
    const auto ports = findPorts();
    const auto found = ports.find(portNumber);
    return found == ports.end() ? std::string() : found->second.devicePath;
}

QStringList firmwareUpdateCommand(int portNumber)
{
    return {"/bin/sh", "updateFW.sh", QString::fromStdString(serialPortDevicePath(portNumber))};
}

} // namespace zv::devices
