#pragma once

// The serial device of the control unit: 19200 baud, 8 data bits, two stop bits, "\n" after every
// written line, "\r\n" after every received one. Lines no transaction claims go to the reply
// handler registered for them; a keep-alive ping goes out while the link is idle; the stored
// microscope configuration says whether the connected unit is the configured one.
//
// Threads: the life-cycle operations and configuration run on the device's thread;
// setConfiguration hands its copy there. The line dispatch, hence every ReplyHandler::handle,
// runs on the serial worker. The ping runs on a thread of its own; setPingEnabled may be called
// from any thread. Handlers are registered before the device is started and never after.

#include <hardware/serial/SerialDevice.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace zv {
struct Configuration;
}

namespace zv::devices {

class ReplyHandler;
struct TriggerParams;
class ZVControlInfoStore;

/// Whether the port's friendly name, upper-cased, begins with "3D MORVANE", "3DMORVANE" or
/// "ARDUINO".
bool isControlBoardDeviceName(const SerialPortInfo& port);

class ZVControlSerial : public SerialDevice
{
    Q_OBJECT
public:
    /// The on/off switch of the keep-alive ping. The device owns it; handles that may outlive the
    /// device keep only a weak reference, and a switch whose device is going is final.
    class PingSwitch;

    /// Lines longer than this are nobody's: the unit's lines are short, and the standard regular
    /// expressions recurse once per character.
    static constexpr std::size_t MAX_HANDLED_LINE = 256;

    /// info and trigger are the control-unit device's records and outlive this object.
    ZVControlSerial(ZVControlInfoStore& info, const TriggerParams& trigger,
                    const std::chrono::milliseconds& pingTimeout, const std::chrono::milliseconds& pingPeriod,
                    SerialVerbosityArgument::Level verbosity = SerialVerbosityArgument::Default);
    ~ZVControlSerial() override;

    static SerialPortOptions lineSettings();

    /// Registers the handler of the lines that match its pattern as a whole. An empty pattern
    /// throws std::logic_error "Don't register empty regexes!" (the handler is destroyed). Among
    /// handlers whose patterns begin with the same character, the first registered that matches
    /// gets the line.
    void addReplyHandler(std::unique_ptr<ReplyHandler> handler);
    /// Resumes (true) or pauses (false) the keep-alive ping. Any thread.
    void setPingEnabled(bool on);
    std::weak_ptr<PingSwitch> pingSwitch() const;

    Configuration& configuration();
    /// Stores a copy on the device's thread (at once when called there, queued otherwise), then
    /// answers a life cycle waiting in "configPending" as checkConfiguration does.
    void setConfiguration(const Configuration& configuration);

    /// Called on entering "configPending": configurationFound when the stored configuration's
    /// serial number is the unit's (exact text), else as soon as a matching one is set, once for
    /// each wait; otherwise, once a configuration was given, one warning with both numbers.
    void checkConfiguration() override;
    std::string name() const override { return "ZV Control"; }
    bool acceptsPort(const SerialPortInfo& port) const override;
    /// Pauses the ping before the port closes; a wait for the configuration ends.
    void prepareDisconnection() override;

    /// The message handler: hands a line no transaction claimed to the first handler registered
    /// under its first character whose pattern matches it whole. Empty lines and lines longer than
    /// MAX_HANDLED_LINE go to no handler; an unmatched line is warned about at verbosity 1 or more.
    /// A handler's exception reaches the caller. Called on the serial worker.
    void dispatch(const std::string& line);

private:
    struct Private;

    void answerConfiguration();
    void runPing();

    std::unique_ptr<Private> m_d;
};

class ZVControlSerial::PingSwitch
{
public:
    enum State
    {
        Running = 0,
        Paused = 1,
        Stopping = 2,
    };

    /// Running for true, Paused for false; nothing once Stopping.
    void setEnabled(bool on);

private:
    friend class ZVControlSerial;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    State m_state = Paused;
};

} // namespace zv::devices
