#pragma once

// The thread that runs a system started from Python: it creates the ZVSystem, initialises the
// devices, hands the system to onStarted, runs its own event loop until told to quit, calls
// onFinished and deletes the system.

#include <hardware/factory/EmulationZvModelArgument.h>

#include <QThread>

#include <functional>
#include <memory>
#include <string>

namespace zv {
class ZVSystem;
}

namespace zv::python {

class Thread : public QThread
{
public:
    /// onFailed runs on this thread when the system could not be made (nothing else is called),
    /// given the logged text of why.
    Thread(devices::EmulationZvModel model, std::function<void(ZVSystem&)> onStarted, std::function<void()> onFinished,
           std::function<void(const std::string&)> onFailed);
    /// Deletes a system still held; the thread has ended by then.
    ~Thread() override;

protected:
    void run() override;

private:
    devices::EmulationZvModel m_model;
    std::function<void(ZVSystem&)> m_onStarted;
    std::function<void()> m_onFinished;
    std::function<void(const std::string&)> m_onFailed;
    std::unique_ptr<ZVSystem> m_system;
};

} // namespace zv::python
