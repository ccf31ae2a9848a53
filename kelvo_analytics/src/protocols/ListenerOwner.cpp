#include "protocols/ListenerOwner.h"

#include "ProcessTree.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zv::kelvo_analytics::protocols {

namespace {

// The state column of a listening socket.
const char* const LISTEN = "0A";

void addListening(const char* table, std::uint16_t port, std::set<unsigned long>& inodes)
{
    std::ifstream file(table);
    std::string line;
    std::getline(file, line); // the column titles
    while (std::getline(file, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const auto colon = local.rfind(':');
        if (state != LISTEN || colon == std::string::npos)
            continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
            inodes.insert(std::strtoul(inode.c_str(), nullptr, 10));
    }
}

/// The socket inodes among the descriptors of pid.
std::set<unsigned long> socketsOf(int pid)
{
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (fds == nullptr)
        return inodes;
    const std::string prefix = "socket:[";
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[64];
        const ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const std::string link(target, static_cast<std::size_t>(length));
        if (link.rfind(prefix, 0) == 0)
            inodes.insert(std::strtoul(link.c_str() + prefix.size(), nullptr, 10));
    }
    ::closedir(fds);
    return inodes;
}

} // namespace

std::set<unsigned long> listeningSockets(std::uint16_t port)
{
    std::set<unsigned long> inodes;
    addListening("/proc/net/tcp", port, inodes);
    addListening("/proc/net/tcp6", port, inodes);
    return inodes;
}

bool isListenerOwnedBy(std::uint16_t port, int pid)
{
    std::set<unsigned long> listening = listeningSockets(port);
    if (pid <= 0 || listening.empty())
        return false;
    std::vector<int> tree = descendantsOf(pid);
    tree.insert(tree.begin(), pid);
    for (const int member : tree) {
        for (const unsigned long inode : socketsOf(member))
            listening.erase(inode);
        if (listening.empty())
            return true;
    }
    return false;
}

bool isPortTaken(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Without SO_REUSEADDR: any socket on the port, even one waiting to close, refuses the bind.
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

} // namespace zv::kelvo_analytics::protocols
