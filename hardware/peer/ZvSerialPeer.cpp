// The far end of a pseudo-terminal with an emulated instrument on it, for the wire-level tests of
// the serial drivers: the same emulator class as behind the emulated port, but reached through
// a real terminal with the instrument's line ends.
//
// Usage: zv_serial_peer <led|stage|control> <folder>
// The folder holds a FIFO named "control" made by the caller; the peer links "tty" in the folder to
// the terminal's slave side, then writes the slave path into the file "slave" of the folder
// (written aside, then renamed) and prints it; its process id is in the file "pid", written before. Writing
// "hangup" into the FIFO closes the terminal, as an unplugged instrument would, and ends the peer.

#include <hardware/control/ZVControlMockPort.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/fluo/CoolLEDMockPort.h>
#include <hardware/stage/PriorMockPort.h>
#include <hardware/serial/LineSplitter.h>
#include <hardware/serial/MockSerialPortController.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace {

using namespace zv::devices;

struct Instrument
{
    std::string commandTerminator; // the other line end is dropped
    std::string replyTerminator;
    std::unique_ptr<MockSerialPort> port;
};

Instrument makeInstrument(const std::string& kind, const LineHandler& toHost)
{
    const auto lost = [] {};
    if (kind == "led")
        return {"\r", "\r\n",
                std::make_unique<CoolLEDMockPort>(std::make_shared<MockSerialPortController>(), nullptr, toHost, lost)};
    if (kind == "stage") {
        // 10 mm per second, answering at once.
        auto stage = std::make_shared<MockStagePortController>(zv::Distance(0.01), std::chrono::milliseconds(0));
        return {"\r", "\r", std::make_unique<PriorMockPort>(stage, nullptr, toHost, lost)};
    }
    if (kind == "control")
        return {"\n", "\r\n",
                std::make_unique<ZVControlMockPort>(std::make_shared<MockSerialPortController>(), nullptr, toHost, lost,
                                                    zv::ZvModel::ZVK2)};
    return {};
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: zv_serial_peer <led|stage|control> <folder>\n";
        return 2;
    }
    const std::string kind = argv[1];
    const std::filesystem::path folder = argv[2];

    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    // Raw until the host opens its side: no echo of the greetings, no line-end translation.
    termios settings{};
    ::tcgetattr(slave, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave, TCSANOW, &settings);

    std::mutex writeMutex;
    std::string replyTerminator;
    Instrument instrument = makeInstrument(kind, [&](const std::string& line) {
        const std::lock_guard lock(writeMutex);
        writeAll(master, line + replyTerminator);
    });
    if (!instrument.port) {
        std::cerr << "unknown instrument " << kind << "\n";
        return 2;
    }
    replyTerminator = instrument.replyTerminator;

    const int control = ::open((folder / "control").c_str(), O_RDWR | O_NONBLOCK);
    if (control < 0) {
        std::perror("control");
        return 1;
    }
    instrument.port->open();
    {
        std::ofstream(folder / "pid") << ::getpid();
        std::filesystem::create_symlink(name, folder / "tty");
        const auto aside = folder / "slave.part";
        std::ofstream(aside) << name;
        std::filesystem::rename(aside, folder / "slave");
    }
    std::cout << name << std::endl;

    LineSplitter splitter(instrument.commandTerminator);
    const char dropped = instrument.commandTerminator == "\n" ? '\r' : '\n';
    char buffer[4096];
    for (bool running = true; running;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {control, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            const auto got = ::read(control, buffer, sizeof buffer);
            if (got > 0 && std::string(buffer, static_cast<std::size_t>(got)).find("hangup") != std::string::npos)
                running = false;
        }
        if (running && (fds[0].revents & POLLIN)) {
            const auto got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            // The instrument's line end ends a line; the other one, which some hosts add, is dropped.
            std::string bytes(buffer, static_cast<std::size_t>(got));
            std::erase(bytes, dropped);
            splitter.feed(bytes.data(), bytes.size(), [&](const std::string& line) { instrument.port->write(line); });
        }
    }
    // The emulator's worker goes first: it writes into the terminal.
    instrument.port.reset();
    ::close(control);
    ::close(slave);
    ::close(master);
    return 0;
}
