#pragma once

// Catches the fatal signals of the process and writes one dump file per crash into a folder.
//
// The signal handlers run on an alternate stack of the installing thread (other threads use
// their own stack) and do only async-signal-safe work: they capture the backtrace and write
// the dump. The two callbacks run on a helper thread of the handler, never on the crashing
// stack; the crashing thread waits for each of them, but not forever, so that a callback
// stuck on a lock the crashed thread held cannot keep the process alive.
//
// One instance may be installed at a time. Create and destroy it on the same thread.

#include "DumpFile.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace zv::crashguard {

class ExceptionHandler
{
public:
    /// Runs before a dump is written; false skips the dump.
    using FilterCallback = bool (*)(void* context);
    /// Runs after the dump was attempted, with the folder and the identifier of its file
    /// ("<folder>/<id>.dmp"). True means handled: the process dies of its signal with the
    /// default action; false hands the signal to the handler that was installed before.
    using MinidumpCallback = bool (*)(const char* dumpFolder, const char* dumpId, void* context, bool succeeded);

    /// Signals that are caught.
    static constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
    static constexpr std::size_t SIGNAL_COUNT = std::size(SIGNALS);

    /// How long the crashing thread waits for a callback by default. One that has not
    /// answered by then is taken to be stuck on a lock that the crashed thread held.
    static constexpr std::chrono::milliseconds DEFAULT_CALLBACK_TIMEOUT{5000};

    /// Installs the handlers. Throws std::logic_error while another instance is installed
    /// and std::system_error when the process is out of resources.
    ExceptionHandler(std::string dumpFolder, FilterCallback filter, MinidumpCallback callback, void* context,
                     std::chrono::milliseconds callbackTimeout = DEFAULT_CALLBACK_TIMEOUT);
    /// Puts back the signal handlers and the alternate stack found at construction.
    ~ExceptionHandler();

    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    /// Writes a dump of the calling thread as for a crash that is not a signal
    /// (std::terminate). The process must end right after: the SIGABRT of a following
    /// abort() on this thread writes no second dump. Async-signal-safe.
    void writeMinidump();

    /// Dump folder as given.
    const std::string& dumpFolder() const { return m_folder; }

private:
    static void signalHandler(int signal, siginfo_t* info, void* context);
    /// Runs filter, dump and callback for the crash; returns the callback's answer.
    bool handleCrash(CrashInfo& info);
    /// Has the helper run a callback; its answer, or -1 when there was none in time.
    int askHelper(char command);
    void helperLoop();
    void installAlternateStack();
    void removeAlternateStack();
    void release();

    std::string m_folder;
    FilterCallback m_filter;
    MinidumpCallback m_callback;
    void* m_context;
    long long m_callbackTimeoutMs;
    pid_t m_process;

    int m_commandPipe[2] = {-1, -1};
    int m_answerPipe[2] = {-1, -1};
    int m_mapsFd = -1;
    int m_spareFd = -1; // given up just before the dump is opened, should the process be out of descriptors
    std::thread m_helper;
    std::atomic<pid_t> m_helperThread{0};
    std::atomic<bool> m_helperLost{false};

    std::vector<char> m_dumpPath; // folder, separator, identifier, extension, zero
    std::size_t m_idOffset = 0;
    char m_dumpId[DUMP_ID_LENGTH + 1] = {};
    std::atomic<unsigned> m_published{0}; // hands m_dumpId over to the helper
    std::atomic<bool> m_dumpSucceeded{false};
    void* m_frames[128] = {};

    struct sigaction m_previous[SIGNAL_COUNT] = {};
    char* m_stackMapping = nullptr;
    std::size_t m_stackMappingSize = 0;
    stack_t m_previousStack = {};
};

} // namespace zv::crashguard
