// _zv_testsupport: what the Python module tests need from the native side and no product module
// offers: native writes to the standard streams (also from an exit handler), running state
// machines (on the calling thread or on a thread of their own), images of any format, a prompt
// interface that records what it is asked, JSON texts of properties written by the library,
// frames of every class made by the frame library, and a native thread that outlives its Python state.

#include "Acquisitions.h"
#include "Analytics.h"
#include "Application.h"
#include "Frames.h"
#include "Gpu.h"
#include "Instrument.h"
#include "PropertyJson.h"
#include "Records.h"
#include "Xvol.h"

#include <definitions/sarnik/zv_paths.h>

#include <zvtools/Callbacks.h>
#include <zvtools/TState.h>

#include <zvpython/Python.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>

#include <pybind11/stl.h>

#include <QAbstractTransition>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QStateMachine>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;
using zv::testsupport::ensureApplication;

namespace {

/// Texts written to std::cout by a native exit handler, after the interpreter has gone.
std::vector<std::string>& textsAtExit()
{
    static auto* texts = new std::vector<std::string>;
    return *texts;
}

void writeTextsAtExit()
{
    for (const auto& text : textsAtExit())
        std::cout << text << std::endl;
}

const QEvent::Type TOGGLE_EVENT = static_cast<QEvent::Type>(QEvent::registerEventType());

class ToggleTransition : public QAbstractTransition
{
public:
    explicit ToggleTransition(QAbstractState* target) { setTargetState(target); }

protected:
    bool eventTest(QEvent* event) override { return event->type() == TOGGLE_EVENT; }
    void onTransition(QEvent*) override {}
};

/// Two traceable states, "first" (initial) and "second", and a toggle between them, running on
/// the calling thread or on a thread of its own.
///
/// The own thread takes its orders and reports its states through a mutex of ours rather than
/// through Qt's queued calls, so that the sanitizers see every hand-over.
class Machine
{
public:
    explicit Machine(bool onThread)
    {
        ensureApplication();
        if (!onThread) {
            build();
            m_machine->start();
            m_threadId = gettid();
            const auto deadline = std::chrono::steady_clock::now() + WAIT;
            while (!m_first->active()) {
                late(deadline);
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            return;
        }
        py::gil_scoped_release release;
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, WAIT, [this] { return m_firstActive; })) {
            lock.unlock();
            stopThread();
            throw std::runtime_error("the state machine did not start");
        }
    }

    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    ~Machine()
    {
        if (!m_thread.joinable()) {
            m_machine->stop();
            delete m_machine;
            return;
        }
        // The machine's thread lets go of the states' callables: it needs the interpreter lock.
        py::gil_scoped_release release;
        stopThread();
    }

    zv::TraceableState* first() const { return m_first; }
    zv::TraceableState* second() const { return m_second; }
    long threadId() const { return m_threadId; }

    /// Moves to the other state; returns once the entry is over, every slot of it called.
    void toggle()
    {
        const auto deadline = std::chrono::steady_clock::now() + WAIT;
        if (!m_thread.joinable()) {
            QAbstractState* target = m_first->active() ? static_cast<QAbstractState*>(m_second) : m_first;
            m_machine->postEvent(new QEvent(TOGGLE_EVENT));
            while (!target->active()) {
                late(deadline);
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            }
            return;
        }
        py::gil_scoped_release release;
        std::unique_lock lock(m_mutex);
        const auto mine = ++m_ordered;
        m_changed.notify_all();
        if (!m_changed.wait_until(lock, deadline, [&] { return m_done >= mine; }))
            throw std::runtime_error("the state machine did not reach its state");
    }

private:
    static constexpr std::chrono::seconds WAIT{120};

    static void late(std::chrono::steady_clock::time_point deadline)
    {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the state machine did not reach its state");
    }

    void build()
    {
        m_machine = new QStateMachine;
        m_first = new zv::TraceableState("first", m_machine);
        m_second = new zv::TraceableState("second", m_machine);
        m_first->addTransition(new ToggleTransition(m_second));
        m_second->addTransition(new ToggleTransition(m_first));
        m_machine->setInitialState(m_first);
    }

    /// The machine's own thread: its events, then the orders and the report of its states.
    void run()
    {
        QEventLoop loop; // gives the thread its event dispatcher
        {
            std::lock_guard lock(m_mutex);
            build();
            m_threadId = gettid();
        }
        m_machine->start();
        for (;;) {
            loop.processEvents(QEventLoop::AllEvents);
            bool post = false;
            {
                std::unique_lock lock(m_mutex);
                m_firstActive = m_first->active();
                // A toggle is carried out, its entry over, once the machine has left the state it
                // was posted in.
                if (m_inFlight && m_firstActive != m_firstActiveWhenPosted) {
                    m_inFlight = false;
                    ++m_done;
                }
                if (!m_inFlight && m_done < m_ordered) {
                    m_inFlight = true;
                    m_firstActiveWhenPosted = m_firstActive;
                    post = true;
                }
                m_changed.notify_all();
                if (m_stop)
                    break;
                if (!m_inFlight)
                    m_changed.wait_for(lock, std::chrono::milliseconds(20),
                                       [this] { return m_stop || m_done < m_ordered; });
            }
            if (post)
                m_machine->postEvent(new QEvent(TOGGLE_EVENT));
        }
        m_machine->stop();
        delete m_machine;
    }

    void stopThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_firstActive = false;  // as last seen by the machine's thread
    std::uint64_t m_ordered = 0; // toggles asked for
    std::uint64_t m_done = 0;    // toggles carried out
    bool m_inFlight = false;     // a toggle is posted, not carried out yet
    bool m_firstActiveWhenPosted = false;
    bool m_stop = false;
    QStateMachine* m_machine = nullptr; // deleted on its own thread
    zv::TraceableState* m_first = nullptr;
    zv::TraceableState* m_second = nullptr;
    std::atomic<long> m_threadId{0};
};

/// A native thread that calls a Python callable in a thread state of its own and then lets that
/// state go, as a Python thread does as it ends (its join() returns then), and lives on, with the
/// QThread object Qt made of it, until finish(): the moment between a Python thread's join and
/// the thread's own end, held open.
class LingeringThread
{
public:
    explicit LingeringThread(py::object target) : m_target(std::move(target))
    {
        m_thread = std::thread([this] { run(); });
    }

    LingeringThread(const LingeringThread&) = delete;
    LingeringThread& operator=(const LingeringThread&) = delete;

    ~LingeringThread()
    {
        // The callable may still run, and it needs the interpreter lock.
        std::optional<py::gil_scoped_release> release;
        if (PyGILState_Check())
            release.emplace();
        finish();
    }

    /// Returns once the thread's Python state has gone; the callable's error as a RuntimeError.
    void joinPython()
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, WAIT, [this] { return m_pythonEnded; }))
            throw std::runtime_error("the thread's Python part did not end");
        if (!m_error.empty())
            throw std::runtime_error(m_error);
    }

    /// Lets the thread end and joins it.
    void finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finish = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static constexpr std::chrono::seconds WAIT{120};

    void run()
    {
        std::string error;
        {
            py::gil_scoped_acquire gil;
            try {
                const py::object target = std::move(m_target);
                target();
            } catch (py::error_already_set& failure) {
                error = failure.what();
            }
        } // the state is cleared and deleted here
        std::unique_lock lock(m_mutex);
        m_error = error;
        m_pythonEnded = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_finish; });
    }

    py::object m_target; // taken by the thread under the interpreter lock
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pythonEnded = false;
    bool m_finish = false;
    std::string m_error;
};

/// Answers every prompt with its default (the check box: as told) and records what it was asked.
class RecordingCallbacks : public zv::Callbacks
{
public:
    explicit RecordingCallbacks(bool tick) : m_tick(tick) {}

    ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text, const std::string& detail,
                             const std::map<ButtonRole, std::string>& buttons, ButtonRole defaultRole) const override
    {
        std::vector<int> roles;
        for (const auto& [role, label] : buttons)
            roles.push_back(role);
        record({"requestChoice", icon, title, text, detail, "", roles});
        return defaultRole;
    }

    StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                 const std::string& detail, std::vector<StandardButton> buttons,
                                 StandardButton defaultButton) const override
    {
        record({"requestChoice", icon, title, text, detail, "", {buttons.begin(), buttons.end()}});
        return defaultButton;
    }

    bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                   const std::string& detail, const std::string& checkboxText,
                                   StandardButton close) const override
    {
        record({"requestChoiceWithCheckbox", icon, title, text, detail, checkboxText, {close}});
        return m_tick;
    }

    py::list calls() const
    {
        std::lock_guard lock(m_mutex);
        py::list calls;
        for (const auto& call : m_calls) {
            py::dict entry;
            entry["kind"] = call.kind;
            entry["icon"] = call.icon;
            entry["title"] = call.title;
            entry["text"] = call.text;
            entry["detail"] = call.detail;
            entry["checkbox"] = call.checkbox;
            entry["buttons"] = call.buttons;
            calls.append(entry);
        }
        return calls;
    }

private:
    struct Call
    {
        std::string kind;
        int icon;
        std::string title;
        std::string text;
        std::string detail;
        std::string checkbox;
        std::vector<int> buttons;
    };

    void record(Call call) const
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    bool m_tick;
    mutable std::mutex m_mutex;
    mutable std::vector<Call> m_calls;
};

/// A width × height image of the format; pixel (x, y) is (10x + 1, 10y + 2, 3) and opaque. No
/// pixels: the null image.
QImage makeImage(int width, int height, int format)
{
    if (width <= 0 || height <= 0)
        return {};
    QImage image(width, height, static_cast<QImage::Format>(format));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(10 * x + 1, 10 * y + 2, 3, 255));
    return image;
}

} // namespace

PYBIND11_MODULE(_zv_testsupport, m)
{
    // The tests choose whose redirect is active: this module installs none of its own.
    zv::python::importModules(m, "ZvToolsPy");

    // The embedded-interpreter calls, attached to this interpreter, from any Python thread.
    m.def("interp_initialise", [] {
        ensureApplication();
        zv::python::initialiseFromPython();
    });
    m.def(
        "interp_execute",
        [](const std::string& code, std::optional<py::dict> dictionary) {
            zv::python::execute(code, dictionary ? &*dictionary : nullptr, true);
        },
        py::arg("code"), py::arg("dictionary") = py::none());
    m.def("interp_start_event_loop", &zv::python::startEventLoop);
    m.def("interp_stop_event_loop", &zv::python::stopEventLoop);
    m.def("interp_can_run_event_loop", &zv::python::canRunEventLoop);
    m.def("interp_shutdown", &zv::python::shutdown);
    m.def(
        "write_stdout",
        [](const std::string& text, bool flush) {
            std::cout << text;
            if (flush)
                std::cout.flush();
        },
        py::arg("text"), py::arg("flush") = false);
    m.def(
        "write_stderr",
        [](const std::string& text, bool flush) {
            // std::cerr flushes after every write whatever is asked.
            std::cerr << text;
            if (flush)
                std::cerr.flush();
        },
        py::arg("text"), py::arg("flush") = false);
    m.def("write_stdout_at_exit", [](const std::string& text) {
        if (textsAtExit().empty())
            std::atexit(&writeTextsAtExit);
        textsAtExit().push_back(text);
    });
    // The threads that hold an interpreter state now, by the identifiers threading.get_ident gives.
    // A native thread that takes the interpreter lock in a handler of its own (a subscriber's
    // signal) has one only from the moment it asks for the lock until it lets the lock go: a
    // script that keeps the lock sees it there while it waits.
    m.def("thread_states", [] {
        std::vector<unsigned long> ids;
        for (PyThreadState* state = PyInterpreterState_ThreadHead(PyInterpreterState_Get()); state != nullptr;
             state = PyThreadState_Next(state))
            ids.push_back(state->thread_id);
        return ids;
    });
    m.def("redirect_into", [](py::module_ module) { zv::python::redirectNativeStreams(module); });
    m.def("import_modules",
          [](py::module_ module, const std::string& list) { zv::python::importModules(module, list); });
    // Where the library finds the shared data folder now, overrides included.
    m.def("public_dir", [] { return zv::getPublicQuorDirPath().string(); });

    m.def("image", &makeImage, py::arg("width"), py::arg("height"), py::arg("format"));
    m.def("image_format", [](const QImage& image) { return static_cast<int>(image.format()); });
    m.def("pixel", [](const QImage& image, int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        return py::make_tuple(qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel));
    });

    py::class_<Machine>(m, "Machine")
        .def(py::init<bool>(), py::arg("on_thread") = false)
        .def_property_readonly("first", &Machine::first, py::return_value_policy::reference_internal)
        .def_property_readonly("second", &Machine::second, py::return_value_policy::reference_internal)
        .def_property_readonly("thread_id", &Machine::threadId)
        .def("toggle", &Machine::toggle);

    py::class_<LingeringThread>(m, "LingeringThread")
        .def(py::init<py::object>(), py::arg("target"))
        .def("join_python", &LingeringThread::joinPython, py::call_guard<py::gil_scoped_release>())
        .def("finish", &LingeringThread::finish, py::call_guard<py::gil_scoped_release>());

    py::class_<RecordingCallbacks, zv::Callbacks>(m, "RecordingCallbacks")
        .def(py::init<bool>(), py::arg("tick") = false)
        .def_property_readonly("calls", &RecordingCallbacks::calls);

    zv::testsupport::definePropertyJson(m);
    zv::testsupport::defineFrames(m);
    zv::testsupport::defineXvol(m);
    zv::testsupport::defineRecords(m);
    zv::testsupport::defineGpu(m);
    zv::testsupport::defineInstrument(m);
    zv::testsupport::defineAcquisitions(m);
    zv::testsupport::defineAnalytics(m);
}
