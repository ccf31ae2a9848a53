#include "Evaluator.h"

#include "zvpython/Python.h"

#include <logging/Guard.h>
#include <logging/Logger.h>

#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

namespace zv {

namespace {

std::shared_ptr<spdlog::logger> pythonLog()
{
    return logger::getLogger("Python");
}

std::uint32_t currentThreadId()
{
    return static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

const char* const STARTUP_SCRIPT = "import sys\n"
                                   "import traceback\n"
                                   "__sys_stdout = sys.stdout\n"
                                   "__sys_stderr = sys.stderr\n"
                                   "try:\n"
                                   "    import InterpPy\n"
                                   "except Exception:\n"
                                   "    print('Error initializing python:')\n"
                                   "    print(traceback.format_exc())\n"
                                   "    raise\n";

const char* const RESTORE_SCRIPT = "del sys.stdout\n"
                                   "del sys.stderr\n"
                                   "sys.stdout = __sys_stdout\n"
                                   "sys.stderr = __sys_stderr\n";

/// The globals of code run now: those of the running Python frame, else those of __main__.
py::dict currentGlobals()
{
    return py::globals();
}

/// Runs one piece of code with the interpreter lock held; Python errors are logged, never thrown.
void runTask(const std::string& code, py::dict& locals)
{
    py::gil_scoped_acquire gil;
    try {
        py::dict globals = currentGlobals();
        const bool expression = code.find("import ") == std::string::npos && code.find('=') == std::string::npos;
        if (expression) {
            py::exec("__result = None", globals, globals);
            py::exec("__result = " + code, globals, locals);
            py::object result = locals.contains("__result") ? py::object(locals["__result"]) : py::none();
            if (!result.is_none())
                pythonLog()->info("{}:{} result: {}", ZV_HERE, py::str(result).cast<std::string>());
        } else {
            py::exec(code, globals, locals);
        }
    } catch (py::error_already_set& error) {
        pythonLog()->error("{}:{} Python error: {}", ZV_HERE, error.what());
    }
}

/// Other failures of a task that runs in an event loop or the hand-off loop stop there.
void runGuarded(const std::function<void()>& task)
{
    logger::guard("Python", ZV_HERE, "Running Python code failed", task);
}

/// Holds a Python object where the lock may not be held: takes the lock to let it go.
struct DictHolder
{
    explicit DictHolder(py::dict d) : dict(std::move(d)) {}
    ~DictHolder()
    {
        py::gil_scoped_acquire gil;
        py::object gone = std::move(dict);
    }
    DictHolder(const DictHolder&) = delete;
    DictHolder& operator=(const DictHolder&) = delete;
    py::dict dict;
};

// Set while a thread runs the code it took as its Python state ends: a wait in that code makes no
// receiver of it again (the state would hold it no more, and it would never close).
thread_local bool endingReceiver = false;

/// A thread that has waited on a future, as the receiver of code executed from other threads:
/// the code runs in its event loop, while it waits. It is held by the thread's Python state and
/// closes as that state ends, which is before the thread's join() in Python returns; the thread
/// itself, and the QThread object of it that Qt made, end later. A post is taken only while it is
/// open, so code posted to a thread that has ended is refused, never taken and left behind.
class Receiver : public std::enable_shared_from_this<Receiver>
{
public:
    Receiver() : thread(QThread::currentThread()), threadId(std::this_thread::get_id()) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    /// Posts task to the thread's event loop; false once the thread has ended or is ending.
    bool post(const std::function<void()>& task)
    {
        std::lock_guard lock(mutex);
        if (closed || !thread || thread->isFinished())
            return false;
        tasks.push_back(task);
        // The event holds no Python object: wherever Qt drops it, it needs no interpreter lock.
        QTimer::singleShot(0, thread.data(), [self = shared_from_this()] { self->serveOne(); });
        return true;
    }

    bool isOpen()
    {
        std::lock_guard lock(mutex);
        return !closed;
    }

    /// Called with the interpreter lock held as the thread's Python state ends. The code taken
    /// before runs now when that is on the thread itself, as its Python life ends; it goes unrun
    /// only when the interpreter itself is ending (which clears every state left, from one thread).
    void close()
    {
        std::deque<std::function<void()>> taken;
        {
            std::lock_guard lock(mutex);
            closed = true;
            taken.swap(tasks);
        }
        if (std::this_thread::get_id() != threadId || _Py_IsFinalizing())
            return;
        // A state let go by PyGILState_Release or pybind11 is cleared once its count of takes of
        // the lock is back to zero; the code's own takes would bring it there again and clear it
        // a second time while this clearing goes on.
        PyThreadState* state = PyThreadState_Get();
        ++state->gilstate_counter;
        endingReceiver = true;
        while (!taken.empty()) {
            runGuarded(taken.front());
            taken.pop_front();
        }
        endingReceiver = false;
        --state->gilstate_counter;
    }

private:
    void serveOne()
    {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            if (tasks.empty())
                return; // already run as the thread's Python state ended
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        runGuarded(task);
    }

    // Cleared by Qt when the thread object goes: the guard of a thread whose Python state outlives it.
    const QPointer<QThread> thread;
    const std::thread::id threadId;
    std::mutex mutex;
    bool closed = false;
    // The tasks hold Python objects: they are let go on a thread that may take the interpreter lock.
    std::deque<std::function<void()>> tasks;
};

/// The receiver of the calling thread, kept in its Python thread state; the caller holds the
/// interpreter lock.
std::shared_ptr<Receiver> receiverOfThisThread()
{
    static const char* const KEY = "zvpython.receiver";
    PyObject* state = PyThreadState_GetDict();
    if (!state)
        throw std::runtime_error("The calling thread has no Python thread state");
    py::dict dict = py::reinterpret_borrow<py::dict>(state);
    if (dict.contains(KEY))
        return *py::reinterpret_borrow<py::capsule>(dict[KEY]).get_pointer<std::shared_ptr<Receiver>>();
    auto receiver = std::make_shared<Receiver>();
    // The capsule goes as the thread state is cleared: the receiver closes then.
    dict[KEY] = py::capsule(new std::shared_ptr<Receiver>(receiver), [](void* held) {
        std::unique_ptr<std::shared_ptr<Receiver>> owner(static_cast<std::shared_ptr<Receiver>*>(held));
        (*owner)->close();
    });
    return receiver;
}

} // namespace

// Hidden like the Python types it holds.
class __attribute__((visibility("hidden"))) PythonEvaluator_P
{
public:
    explicit PythonEvaluator_P(bool ownInterpreter);
    ~PythonEvaluator_P();
    PythonEvaluator_P(const PythonEvaluator_P&) = delete;
    PythonEvaluator_P& operator=(const PythonEvaluator_P&) = delete;

    void execute(const std::string& code, py::dict* dictionary);
    void runHandOffLoop();
    void stopHandOffLoop();
    bool ownsInterpreter() const { return interpreter != nullptr; }

    void setReceiver(std::shared_ptr<Receiver> receiver)
    {
        std::lock_guard lock(receiverMutex);
        receiverThread = std::move(receiver);
    }

private:
    void handOff(std::function<void()> task);

    // The thread that waited last; once it has ended it receives nothing.
    // Waiting threads write it while executing threads read it.
    std::shared_ptr<Receiver> receiverThread;
    std::mutex receiverMutex;

    std::unique_ptr<py::scoped_interpreter> interpreter;
    std::unique_ptr<py::dict> namespaceDict;
    std::uint32_t interpreterThreadId = 0;
    std::condition_variable handOffCondition;
    std::mutex handOffMutex;
    std::atomic<bool> listening{false};
    std::function<void()> pendingTask;
    // Tickets of the handed-off tasks: a poster waits until its own task has run.
    std::uint64_t posted = 0;
    std::uint64_t completed = 0;
    bool running = false;
};

PythonEvaluator_P::PythonEvaluator_P(bool ownInterpreter)
{
    if (ownInterpreter)
        interpreter = std::make_unique<py::scoped_interpreter>();
    else
        interpreterThreadId = currentThreadId();
    std::string failure;
    try {
        namespaceDict = std::make_unique<py::dict>();
        py::exec(STARTUP_SCRIPT, currentGlobals());
        return;
    } catch (py::error_already_set& error) {
        if (!interpreter) {
            namespaceDict.reset();
            throw;
        }
        failure = error.what();
    }
    // The Python error holds Python objects: it goes before the interpreter that owns them.
    namespaceDict.reset();
    interpreter.reset();
    throw std::runtime_error(failure);
}

PythonEvaluator_P::~PythonEvaluator_P()
{
    try {
        py::exec(RESTORE_SCRIPT, currentGlobals());
    } catch (const std::exception& error) {
        pythonLog()->error("{}:{} Could not restore the Python streams: {}", ZV_HERE, error.what());
    }
    pendingTask = nullptr;
    namespaceDict.reset();
    interpreter.reset();
}

void PythonEvaluator_P::execute(const std::string& code, py::dict* dictionary)
{
    py::dict* locals = dictionary ? dictionary : namespaceDict.get();
    if (interpreter || currentThreadId() == interpreterThreadId) {
        runTask(code, *locals);
        return;
    }
    std::shared_ptr<DictHolder> holder;
    {
        py::gil_scoped_acquire gil;
        holder = std::make_shared<DictHolder>(py::reinterpret_borrow<py::dict>(*locals));
    }
    std::function<void()> task = [code, holder] { runTask(code, holder->dict); };
    std::shared_ptr<Receiver> receiver;
    {
        std::lock_guard lock(receiverMutex);
        receiver = receiverThread;
    }
    if (receiver && receiver->post(task))
        return;
    if (!listening)
        throw std::runtime_error("Cannot execute Python because not on main thread and nobody listening");
    handOff(std::move(task));
}

void PythonEvaluator_P::handOff(std::function<void()> task)
{
    // The loop needs the interpreter lock to run the task: a poster that holds it lets it go.
    std::unique_ptr<py::gil_scoped_release> release;
    if (PyGILState_Check())
        release = std::make_unique<py::gil_scoped_release>();
    std::unique_lock lock(handOffMutex);
    handOffCondition.wait(lock, [this] { return !pendingTask || !listening; });
    if (!listening)
        throw std::runtime_error("Python event loop stopped before the code ran");
    pendingTask = std::move(task);
    const std::uint64_t ticket = ++posted;
    handOffCondition.notify_all();
    handOffCondition.wait(lock, [&] { return completed >= ticket || (!listening && !running); });
    if (completed < ticket) {
        if (posted == ticket)
            pendingTask = nullptr;
        handOffCondition.notify_all();
        throw std::runtime_error("Python event loop stopped before the code ran");
    }
}

void PythonEvaluator_P::runHandOffLoop()
{
    std::unique_ptr<py::gil_scoped_release> release;
    if (PyGILState_Check())
        release = std::make_unique<py::gil_scoped_release>();
    std::unique_lock lock(handOffMutex);
    listening = true;
    while (listening) {
        handOffCondition.wait(lock, [this] { return (pendingTask && completed < posted) || !listening; });
        if (!listening)
            break;
        std::function<void()> task = pendingTask;
        // The slot stays taken while the task runs; posters wait for it unlocked.
        running = true;
        lock.unlock();
        runGuarded(task);
        task = nullptr;
        lock.lock();
        running = false;
        pendingTask = nullptr;
        ++completed;
        handOffCondition.notify_all();
    }
}

void PythonEvaluator_P::stopHandOffLoop()
{
    std::lock_guard lock(handOffMutex);
    listening = false;
    handOffCondition.notify_all();
}

namespace python {

namespace {

std::mutex evaluatorMutex;
std::unique_ptr<PythonEvaluator_P> evaluator;
ZVSystem* zvSystem = nullptr;

/// A remaining evaluator goes as by shutdown when the library is unloaded.
struct UnloadGuard
{
    ~UnloadGuard()
    {
        if (evaluator && Py_IsInitialized()) {
            py::gil_scoped_acquire gil;
            evaluator.reset();
        } else {
            (void)evaluator.release();
        }
    }
} unloadGuard;

PythonEvaluator_P& requireEvaluator()
{
    if (!evaluator)
        throw std::runtime_error("evaluator not created yet");
    return *evaluator;
}

} // namespace

namespace detail {

PythonLocations bundledLocations(const QString& app)
{
    const QString home = app + "/python";
    return {QString("%1;%2;%3;%4;%5;%6")
                .arg(app, app + "/pyapi", app + "/pybinaries/py37", home, app + "/python/lib",
                     app + "/python/python37.zip"),
            home};
}

namespace {

/// Whether folder is the home of a Python of this interpreter's version: it holds the standard
/// library (laid out as here, as in a bundled distribution, or zipped). Other folders named
/// "python" beside the application (the analysis library's link to the system interpreter, say)
/// would make the interpreter fail at start-up when taken as its home.
bool holdsStandardLibrary(const QString& folder)
{
    const QString version = QString::number(PY_MAJOR_VERSION) + "." + QString::number(PY_MINOR_VERSION);
    const QString zipped = QString("/python%1%2.zip").arg(PY_MAJOR_VERSION).arg(PY_MINOR_VERSION);
    return QFileInfo(folder + "/lib/python" + version + "/os.py").isFile() || QFileInfo(folder + "/Lib/os.py").isFile()
           || QFileInfo(folder + zipped).isFile();
}

} // namespace

PythonLocations platformLocations(const QString& app)
{
    const QString home = app + "/python";
    QStringList path{app};
    for (const QString& folder : {app + "/pyapi", app + "/pybinaries/py37", home, app + "/python/lib"}) {
        if (QFileInfo(folder).isDir())
            path << folder;
    }
    return {path.join(QDir::listSeparator()), holdsStandardLibrary(home) ? home : QString()};
}

void receiveOnCallingThread()
{
    // A thread waits again and again: after its first wait it needs the interpreter lock no more
    // to be the receiver (another thread may hold the lock while it waits to be served).
    thread_local std::weak_ptr<Receiver> known;
    if (const auto receiver = known.lock(); receiver && receiver->isOpen()) {
        std::lock_guard lock(evaluatorMutex);
        requireEvaluator().setReceiver(receiver);
        return;
    }
    // The interpreter lock before the evaluator's mutex, as everywhere. Without an interpreter
    // there is no evaluator either.
    std::optional<py::gil_scoped_acquire> gil;
    if (Py_IsInitialized())
        gil.emplace();
    std::lock_guard lock(evaluatorMutex);
    auto& current = requireEvaluator();
    if (endingReceiver)
        return;
    auto receiver = receiverOfThisThread();
    known = receiver;
    current.setReceiver(std::move(receiver));
}

} // namespace detail

void initialiseFromCpp()
{
    execute("None", nullptr, true);
}

void initialiseFromPython()
{
    std::lock_guard lock(evaluatorMutex);
    if (!evaluator)
        evaluator = std::make_unique<PythonEvaluator_P>(false);
}

void execute(const std::string& code, py::dict* dictionary, bool quiet)
{
    PythonEvaluator_P* current = nullptr;
    {
        std::lock_guard lock(evaluatorMutex);
        if (!evaluator) {
            const QString app = QDir::fromNativeSeparators(QCoreApplication::applicationDirPath());
            const auto locations = detail::platformLocations(app);
            pythonLog()->info("{}:{} Setting python path to {}", ZV_HERE, locations.path.toStdString());
            qputenv("PYTHONPATH", locations.path.toUtf8());
            if (!locations.home.isEmpty()) {
                pythonLog()->info("{}:{} Setting python home to {}", ZV_HERE, locations.home.toStdString());
                qputenv("PYTHONHOME", locations.home.toUtf8());
            }
            evaluator = std::make_unique<PythonEvaluator_P>(true);
        }
        current = evaluator.get();
    }
    if (!quiet)
        pythonLog()->info("{}:{} >>> {}", ZV_HERE, code);
    current->execute(code, dictionary);
}

GilHandle releaseGil()
{
    return GilHandle(new py::gil_scoped_release(), [](py::gil_scoped_release* guard) { delete guard; });
}

void shutdown()
{
    std::unique_ptr<PythonEvaluator_P> ending;
    std::lock_guard lock(evaluatorMutex);
    ending = std::move(evaluator);
    ending.reset();
}

bool startEventLoop()
{
    PythonEvaluator_P* current = nullptr;
    {
        std::lock_guard lock(evaluatorMutex);
        current = &requireEvaluator();
    }
    if (current->ownsInterpreter())
        return false;
    current->runHandOffLoop();
    return true;
}

bool stopEventLoop()
{
    std::lock_guard lock(evaluatorMutex);
    auto& current = requireEvaluator();
    if (current.ownsInterpreter())
        return false;
    current.stopHandOffLoop();
    return true;
}

bool canRunEventLoop()
{
    std::lock_guard lock(evaluatorMutex);
    return !requireEvaluator().ownsInterpreter();
}

void registerZVSystem(ZVSystem* system)
{
    zvSystem = system;
}

ZVSystem* getZVSystem()
{
    return zvSystem;
}

} // namespace python
} // namespace zv
