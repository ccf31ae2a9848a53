#pragma once

// The one system a Python process starts: initFromConsole prepares the process (meta-types,
// plug-in path, interpreter support, core application, command line, emulated devices) and runs
// a ZVSystem on its own thread; the returned future is ready once the microscope is idle and the
// stage may move. stop ends the thread and the interpreter support.
//
// Threads: the singleton, its waiter and the futures belong to the Python thread (the one that
// calls initFromConsole); the system thread registers the system with the interpreter support and
// connects the microscope's signals to the waiter, whose slots then run on the Python thread.

#include "ManySignalsWaiter.h"
#include "PythonThread.h"

#include <hardware/factory/EmulationModeArgument.h>
#include <hardware/factory/EmulationZvModelArgument.h>

#include <zvpython/PythonFuture.h>

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace zv::python {

class System : public QObject
{
    Q_OBJECT

public:
    System();
    ~System() override;

    static std::shared_ptr<System> instance();

    /// std::runtime_error "ZVSystem already set" while a system runs or is starting;
    /// "Failed to parse arguments: <list>" for a command line the parser refuses.
    std::shared_ptr<PythonFuture> initFromConsole(devices::EmulationZvModel model, devices::EmulationMode fluo,
                                                  devices::EmulationMode stage,
                                                  const std::vector<std::string>& arguments);
    /// 1000 mm/s and 1 ms for the emulated stage of the next start; else 10 mm/s and 10 ms.
    void setFastMock(bool fast);
    /// Ends the system thread (waiting for it with the interpreter lock released, when the caller
    /// holds it), then the interpreter support.
    void stop();

private:
    void onSystemReady();
    /// The start's future ends aborted with reason as its value.
    void onSystemFailed(const std::string& reason);

    std::unique_ptr<Thread> thread;
    std::shared_ptr<PythonFuture> initFuture;
    std::unique_ptr<ManySignalsWaiter<3>> waiter;
    double mockStageSpeed = 10.0;
    int mockStageLag = 10;
};

} // namespace zv::python
