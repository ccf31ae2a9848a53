#include "foundation/ProcessUtils.h"

#include "ProcessUtils_P.h"

#include "foundation/PathUtils.h"

#include <logging/Logger.h>

#include <boost/dll/runtime_symbol_info.hpp>

#include <QCoreApplication>
#include <QProcess>

#include <openssl/crypto.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace zv {
namespace {

int openProcess(int pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Signals exactly the process the descriptor was opened for, even if its id has been reused.
void killProcess(int pidfd)
{
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

bool hasEnded(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

int parentOf(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("PPid:", 0) == 0)
            return static_cast<int>(std::strtol(line.c_str() + 5, nullptr, 10));
    }
    return 0;
}

bool isDescendant(int pid)
{
    const int self = static_cast<int>(::getpid());
    for (int ancestor = parentOf(pid); ancestor > 1; ancestor = parentOf(ancestor)) {
        if (ancestor == self)
            return true;
    }
    return false;
}

// The main process's registry of children, the counterpart of a kill-on-close job.
class ChildRegistry
{
public:
    ~ChildRegistry()
    {
        for (const auto& [pid, pidfd] : m_children) {
            killProcess(pidfd);
            ::close(pidfd);
        }
    }

    void add(int pid, int pidfd)
    {
        dropEnded();
        if (auto existing = m_children.find(pid); existing != m_children.end()) {
            ::close(existing->second);
            m_children.erase(existing);
        }
        m_children.emplace(pid, pidfd);
    }

private:
    void dropEnded()
    {
        for (auto it = m_children.begin(); it != m_children.end();) {
            if (hasEnded(it->second)) {
                ::close(it->second);
                it = m_children.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::map<int, int> m_children;
};

struct ProcessState
{
    std::mutex mutex;
    std::unique_ptr<ChildRegistry> registry;
};

ProcessState& processState()
{
    static ProcessState state;
    return state;
}

std::uint64_t meminfoBytes(const std::string& content, const std::string& key)
{
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream fields(line.substr(key.size() + 1));
            std::uint64_t kibibytes = 0;
            fields >> kibibytes;
            return kibibytes * 1024;
        }
    }
    return 0;
}

void locationAnchor() {}

} // namespace

void keepOpenSslToTheProcessEnd()
{
    // Its first initialisation decides whether the exit handler is registered; a process ends
    // with the state left to the system.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void registerMainProcess()
{
    auto& state = processState();
    std::lock_guard lock(state.mutex);
    auto log = logger::getLogger("Foundation");
    if (state.registry) {
        log->error("{}:{} Main job object already exists, you should call this once!", ZV_HERE);
        return;
    }
    state.registry = std::make_unique<ChildRegistry>();
    // Without the subreaper the registry still kills registered children at exit.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        log->error("{}:{} Could not become child subreaper - error code: {}", ZV_HERE, errno);
        return;
    }
    log->debug("{}:{} Main process job object created successfully", ZV_HERE);
}

void registerChildProcess(int pid)
{
    auto& state = processState();
    std::lock_guard lock(state.mutex);
    auto log = logger::getLogger("Foundation");
    if (!state.registry) {
        log->warn("{}:{} Could not register child process because main process has not been registered", ZV_HERE);
        return;
    }
    const int pidfd = openProcess(pid);
    if (pidfd < 0) {
        log->error("{}:{} Could not open handle for child process {} - error code: {}", ZV_HERE, pid, errno);
        return;
    }
    // Only our own descendants: killing them at exit must never reach a stranger's process.
    if (!isDescendant(pid)) {
        ::close(pidfd);
        log->error("{}:{} Could not attach child process {} - error code: {}", ZV_HERE, pid, EPERM);
        return;
    }
    state.registry->add(pid, pidfd);
    log->debug("{}:{} Child process {} attached successfully", ZV_HERE, pid);
}

void makeChildDieWithParent(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // Runs in the child between fork and exec: system calls only. A parent that ended
        // before the request took effect would never send the signal. The own process group
        // lets the whole tree be ended at once; a failure there only loses that.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
    });
}

PhysicalMemory physicalMemory()
{
    std::ifstream file("/proc/meminfo");
    std::stringstream content;
    content << file.rdbuf();
    return {meminfoBytes(content.str(), "MemTotal"), meminfoBytes(content.str(), "MemAvailable")};
}

std::uint64_t procMemory()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return 0;
    return residentPages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace zv

namespace zv::system {

void attachConsole() {}

boost::filesystem::path binFolderFromApplicationDir(const boost::filesystem::path& applicationDir)
{
    if (applicationDir.filename() == "python")
        return applicationDir.parent_path();
    return applicationDir;
}

boost::filesystem::path binFolder()
{
    try {
        return boost::dll::symbol_location_ptr(&locationAnchor).parent_path();
    } catch (const std::exception& error) {
        logger::getLogger("Foundation")->error("{}:{} {}", ZV_HERE, error.what());
        return binFolderFromApplicationDir(pathFromQString(QCoreApplication::applicationDirPath()));
    }
}

} // namespace zv::system
