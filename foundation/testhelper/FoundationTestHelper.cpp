// A small program that the foundation tests start as a real process:
//   parent        registers as main process, starts "sleep" as a child that dies with it,
//                 prints "child <pid>" and waits to be killed
//   parent-exit   registers as main process, starts "sleep" detached (no kernel tie),
//                 registers it, prints "child <pid>" and exits normally at the first input line
//   hold <file>   keeps the file open, prints "ready" and waits until its input closes
//   sleep         waits to be killed
//   openssl [kept] uses OpenSSL as a library loaded later does (kept: after taking it for the
//                 whole process first) and exits normally

#include <foundation/ProcessUtils.h>

#include <QCoreApplication>
#include <QProcess>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void waitForever()
{
    for (;;)
        ::pause();
}

void waitForInputToClose()
{
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

int startParent(bool tiedByKernel)
{
    zv::registerMainProcess();
    const QString self = QCoreApplication::applicationFilePath();
    qint64 pid = 0;
    QProcess child;
    if (tiedByKernel) {
        zv::makeChildDieWithParent(child);
        child.start(self, {"sleep"});
        if (!child.waitForStarted(10000))
            return 2;
        pid = child.processId();
    } else if (!QProcess::startDetached(self, {"sleep"}, {}, &pid)) {
        return 2;
    }
    zv::registerChildProcess(static_cast<int>(pid));
    std::cout << "child " << pid << std::endl;
    if (tiedByKernel)
        waitForever();
    std::string line;
    std::getline(std::cin, line);
    // The kernel tie of the first case would hide what the registry does: leave without
    // letting QProcess end the child.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "parent")
        return startParent(true);
    if (mode == "parent-exit")
        return startParent(false);
    if (mode == "hold" && argc > 2) {
        const int fd = ::open(argv[2], O_RDONLY);
        if (fd < 0)
            return 2;
        std::cout << "ready" << std::endl;
        waitForInputToClose();
        ::close(fd);
        return 0;
    }
    if (mode == "sleep")
        waitForever();
    if (mode == "openssl") {
        if (argc > 2 && std::strcmp(argv[2], "kept") == 0)
            zv::keepOpenSslToTheProcessEnd();
        const std::uint64_t asALibraryDoes = OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS;
        return OPENSSL_init_crypto(asALibraryDoes, nullptr) == 1 ? 0 : 2;
    }
    std::cerr << "unknown mode\n";
    return 1;
}
