/*
 * Catches fatal signals and std::terminate requests, writes the dump on the crashing thread and
 * runs the callbacks on a helper thread. The two threads talk through a pair of pipes, one command
 * byte against one answer byte: first the filter, then, after the dump is written, the minidump
 * callback. The constructor prepares the stack, path, descriptors and unwinder in advance, because
 * a signal handler must not allocate. The globals lead the static signal handler to the instance,
 * admit a single crashing thread and record whether the previous signal handlers get their turn.
 */
#include "ExceptionHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace zv::crashguard {
namespace {

constexpr std::size_t ALTERNATE_STACK_SIZE = 512 * 1024;

constexpr char COMMAND_FILTER = 'F';
constexpr char COMMAND_MINIDUMP = 'M';
constexpr char COMMAND_QUIT = 'Q';

std::atomic<ExceptionHandler*> g_installed{nullptr};
// The thread whose crash is being handled; the first one wins and ends the process.
std::atomic<pid_t> g_crashingThread{0};
// Whether the crash goes on to the previous handlers (the callback said "not handled").
std::atomic<bool> g_passOn{false};

// pause returns whenever a handled signal arrives, hence the loop.
[[noreturn]] void waitForever()
{
    for (;;)
        pause();
}

// Reads errno, so call it directly after the failed call, before anything else can change it.
std::system_error lastError(const char* what)
{
    return std::system_error(errno, std::generic_category(), what);
}

bool writeByte(int fd, char byte)
{
    for (;;) {
        const ssize_t n = write(fd, &byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// The monotonic clock keeps the helper's deadline unaffected by changes of the system time.
long long monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A signal that is not in the list gives the position past the last one, which signalHandler
// checks against SIGNAL_COUNT before indexing.
std::size_t signalIndex(int signal)
{
    return static_cast<std::size_t>(
        std::find(std::begin(ExceptionHandler::SIGNALS), std::end(ExceptionHandler::SIGNALS), signal)
        - std::begin(ExceptionHandler::SIGNALS));
}

} // namespace

ExceptionHandler::ExceptionHandler(std::string dumpFolder, FilterCallback filter, MinidumpCallback callback,
                                   void* context, std::chrono::milliseconds callbackTimeout)
    : m_folder(std::move(dumpFolder)), m_filter(filter), m_callback(callback), m_context(context),
      m_callbackTimeoutMs(callbackTimeout.count()), m_process(getpid())
{
    // Thrown before anything is acquired, so the instance already in place is not disturbed.
    if (g_installed.load() != nullptr)
        throw std::logic_error("an exception handler is already installed");
    try {
        if (pipe2(m_commandPipe, O_CLOEXEC) != 0 || pipe2(m_answerPipe, O_CLOEXEC) != 0)
            throw lastError("cannot create the crash handler's pipes");
        // A failure is tolerated: the dump then marks its module map as unavailable.
        m_mapsFd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        // Besides swallowing the trial symbol output below, this holds a descriptor in reserve
        // that handleCrash gives up for the dump file.
        m_spareFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_spareFd < 0)
            throw lastError("cannot open /dev/null");

        // The first backtrace loads the unwinder, which allocates: that must not happen in a
        // signal handler. Symbolising once binds the lazy symbols for the same reason.
        m_frames[0] = nullptr;
        const int count = backtrace(m_frames, 2);
        backtrace_symbols_fd(m_frames, count, m_spareFd);

        std::string separator = m_folder.empty() || m_folder.back() == '/' ? "" : "/";
        m_idOffset = m_folder.size() + separator.size();
        // The path gets its full size now, so that a crash only copies characters into it. For
        // "/tmp/d" the identifier starts at offset 7, and 36 characters plus ".dmp" and its zero
        // make 48. An empty folder gets no separator and means the working directory.
        m_dumpPath.assign(m_idOffset + DUMP_ID_LENGTH + sizeof DUMP_EXTENSION, '\0');
        std::copy(m_folder.begin(), m_folder.end(), m_dumpPath.begin());
        std::copy(separator.begin(), separator.end(), m_dumpPath.begin() + static_cast<long>(m_folder.size()));

        installAlternateStack();
        // The helper starts before the signal handlers are installed, so a crash can consult it
        // from the first moment. Its thread id lets askHelper recognise a crash on the helper
        // itself.
        m_helper = std::thread([this] {
            m_helperThread = gettid();
            helperLoop();
        });

        // Set before the first sigaction, as a signal may arrive right after it and the handler
        // finds the instance only through this pointer.
        g_installed = this;
        struct sigaction action = {};
        action.sa_sigaction = &ExceptionHandler::signalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A second fault while the dump is written then kills the process outright.
        sigemptyset(&action.sa_mask);
        for (const int signal : SIGNALS)
            sigaddset(&action.sa_mask, signal);
        // The earlier actions are kept for the destructor and for crashes that are passed on.
        for (std::size_t i = 0; i < SIGNAL_COUNT; ++i)
            sigaction(SIGNALS[i], &action, &m_previous[i]);
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was acquired so far
        // is given back here.
        release();
        throw;
    }
}

ExceptionHandler::~ExceptionHandler()
{
    // The old signal actions return first, so that no new crash enters this handler while its
    // pipes and stack are being taken down.
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i)
        sigaction(SIGNALS[i], &m_previous[i], nullptr);
    g_installed = nullptr;
    release();
}

// Also cleans up a partly constructed object: a thread that never started and negative descriptors
// are skipped. The helper is joined before the pipes close, because it reads from them.
void ExceptionHandler::release()
{
    if (m_helper.joinable()) {
        writeByte(m_commandPipe[1], COMMAND_QUIT);
        m_helper.join();
    }
    for (int* fd : {&m_commandPipe[0], &m_commandPipe[1], &m_answerPipe[0], &m_answerPipe[1], &m_mapsFd, &m_spareFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    removeAlternateStack();
}

void ExceptionHandler::installAlternateStack()
{
    const long page = sysconf(_SC_PAGESIZE);
    const long minimum = sysconf(_SC_SIGSTKSZ);
    // sysconf may return -1, which must not be converted to a huge unsigned size.
    const std::size_t size = std::max<std::size_t>(ALTERNATE_STACK_SIZE, minimum > 0 ? minimum : 0);
    // One page below the stack stays inaccessible, so that overflowing it faults.
    m_stackMappingSize = size + static_cast<std::size_t>(page);
    void* mapping = mmap(nullptr, m_stackMappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw lastError("cannot map the alternate signal stack");
    m_stackMapping = static_cast<char*>(mapping);
    mprotect(m_stackMapping, static_cast<std::size_t>(page), PROT_NONE);
    stack_t stack = {};
    // Stacks grow downwards, so the protected page is at the low end. With 4096-byte pages the
    // mapping has 528384 bytes, of which the upper 524288 are the stack.
    stack.ss_sp = m_stackMapping + page;
    stack.ss_size = size;
    if (sigaltstack(&stack, &m_previousStack) != 0)
        throw lastError("cannot install the alternate signal stack");
}

void ExceptionHandler::removeAlternateStack()
{
    if (!m_stackMapping)
        return;
    stack_t current = {};
    sigaltstack(nullptr, &current);
    const long page = sysconf(_SC_PAGESIZE);
    // The alternate stack is a per-thread setting, so finding ours here shows that this is the
    // installing thread.
    if (current.ss_sp == m_stackMapping + page) {
        sigaltstack(&m_previousStack, nullptr);
        munmap(m_stackMapping, m_stackMappingSize);
    }
    // Otherwise another thread destroys the handler, and the installing thread may still
    // run on the stack: it stays mapped.
    m_stackMapping = nullptr;
}

// Answers each command with exactly one byte, which askHelper waits for. A missing or throwing
// callback counts as yes, and a closed pipe ends the loop like the quit command.
void ExceptionHandler::helperLoop()
{
    for (;;) {
        char command = 0;
        const ssize_t n = read(m_commandPipe[0], &command, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || command == COMMAND_QUIT)
            return;
        bool answer = true;
        try {
            if (command == COMMAND_FILTER && m_filter) {
                answer = m_filter(m_context);
            } else if (command == COMMAND_MINIDUMP && m_callback) {
                // Pairs with the releasing increments in handleCrash, so that the identifier
                // written by the crashing thread is visible here.
                m_published.load(std::memory_order_acquire);
                answer = m_callback(m_folder.c_str(), m_dumpId, m_context, m_dumpSucceeded.load());
            }
        } catch (...) {
            // A throwing callback must not stop the crash from being handled.
        }
        writeByte(m_answerPipe[1], answer ? '1' : '0');
    }
}

// Returns 1 for yes, 0 for no and -1 when no answer can be had. handleCrash reacts only to 0, so a
// stuck or absent helper neither prevents the dump nor counts as a refusal.
int ExceptionHandler::askHelper(char command)
{
    // In a child forked from the installing process, the helper and its log are the parent's.
    if (getpid() != m_process || gettid() == m_helperThread.load() || m_helperLost.load())
        return -1;
    if (!writeByte(m_commandPipe[1], command))
        return -1;
    const long long deadline = monotonicMs() + m_callbackTimeoutMs;
    for (;;) {
        pollfd ready = {m_answerPipe[0], POLLIN, 0};
        // Recomputed on every round, so interruptions do not extend the wait: with a timeout of
        // 5000 ms and a signal after 1200, the next poll gets 3800.
        const long long left = deadline - monotonicMs();
        const int n = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        char answer = 0;
        if (n <= 0 || read(m_answerPipe[0], &answer, 1) != 1) {
            // After a timeout the helper is not asked again, since its late answer would be taken
            // for the reply to the next command.
            m_helperLost = true;
            return -1;
        }
        return answer == '1' ? 1 : 0;
    }
}

bool ExceptionHandler::handleCrash(CrashInfo& info)
{
    // A refusing filter means no dump and no second callback, yet the crash counts as handled and
    // is not passed on.
    if (askHelper(COMMAND_FILTER) == 0)
        return true;

    makeDumpId(m_dumpId);
    std::memcpy(m_dumpPath.data() + m_idOffset, m_dumpId, DUMP_ID_LENGTH);
    std::memcpy(m_dumpPath.data() + m_idOffset + DUMP_ID_LENGTH, DUMP_EXTENSION, sizeof DUMP_EXTENSION);
    // Publishes the identifier to the helper; the second increment below does the same for the
    // outcome.
    m_published.fetch_add(1, std::memory_order_release);

    // Frees one descriptor, so that the dump can be opened even if the process has used up its
    // limit.
    if (m_spareFd >= 0) {
        close(m_spareFd);
        m_spareFd = -1;
    }
    // A fresh name is never an existing file; O_EXCL and O_NOFOLLOW keep it that way.
    const int fd = open(m_dumpPath.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = false;
    if (fd >= 0) {
        int mapsFd = m_mapsFd;
        // In a forked child the inherited descriptor still shows the parent's memory map, so the
        // child opens its own.
        if (getpid() != m_process)
            mapsFd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        written = writeDumpFile(fd, info, mapsFd);
        if (mapsFd != m_mapsFd && mapsFd >= 0)
            close(mapsFd);
        // The call stands before the && so that it runs even when writing failed; the same holds
        // for close below.
        written = fsync(fd) == 0 && written;
        written = close(fd) == 0 && written;
    }
    m_dumpSucceeded = written;
    m_published.fetch_add(1, std::memory_order_release);

    return askHelper(COMMAND_MINIDUMP) != 0;
}

// Called for std::terminate. It claims the crash for this thread, so the SIGABRT of the abort that
// follows finds it claimed and writes no second dump. Another thread that is already crashing
// makes this one wait; a repeated call on the same thread returns at once.
void ExceptionHandler::writeMinidump()
{
    const pid_t self = gettid();
    pid_t expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, self)) {
        if (expected != self)
            waitForever();
        return;
    }
    // No signal frame exists here, so the registers recorded are those of this function.
    ucontext_t context;
    getcontext(&context);
    CrashInfo info;
    info.reason = "std::terminate";
    info.signal = SIGABRT;
    info.context = &context;
    info.thread = self;
    info.frames = m_frames;
    // The shared frame array needs no lock, because only the thread that claimed the crash gets
    // this far.
    info.frameCount = backtrace(m_frames, static_cast<int>(std::size(m_frames)));
    g_passOn = !handleCrash(info);
}

void ExceptionHandler::signalHandler(int signal, siginfo_t* siginfo, void* context)
{
    const int savedErrno = errno;
    const pid_t self = gettid();
    ExceptionHandler* handler = g_installed.load();
    pid_t expected = 0;
    // When the exchange fails, expected holds the id of the thread that came first, which
    // separates a repeat on this thread from a crash on another.
    if (g_crashingThread.compare_exchange_strong(expected, self)) {
        if (handler) {
            CrashInfo info;
            info.signal = signal;
            info.code = siginfo->si_code;
            // Signals sent by a process (si_code <= 0) carry a sender, not an address.
            info.address = siginfo->si_code > 0 ? siginfo->si_addr : nullptr;
            info.context = static_cast<const ucontext_t*>(context);
            info.thread = self;
            info.frames = handler->m_frames;
            info.frameCount = backtrace(handler->m_frames, static_cast<int>(std::size(handler->m_frames)));
            g_passOn = !handler->handleCrash(info);
        }
    } else if (expected != self) {
        waitForever(); // the thread that crashed first ends the process
    }
    // Otherwise this thread already wrote its dump (the abort after std::terminate) or
    // faulted while writing it.

    const std::size_t index = signalIndex(signal);
    // Takes effect once this handler returns. A signal sent again below stays pending until then,
    // because the handler's mask blocks it.
    if (g_passOn && handler && index < SIGNAL_COUNT) {
        sigaction(signal, &handler->m_previous[index], nullptr);
    } else {
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        sigaction(signal, &byDefault, nullptr);
    }
    // A fault repeats when the instruction runs again; a sent signal must be sent again.
    if (siginfo->si_code <= 0 || signal == SIGABRT)
        syscall(SYS_tgkill, getpid(), self, signal);
    // The interrupted code may run on after the return, so it must find errno unchanged.
    errno = savedErrno;
}

} // namespace zv::crashguard
