// The TCP command server and what its commands do to the open file.

#include <system/ZVSystem.h>

#include "ZVSystem_P.h"

#include <system/LogAndThrow.h>

#include <storage/vol_files/FrameAccessor.h>

namespace zv {

void ZVSystem::initializeTcpServer(std::uint16_t port)
{
    auto server = std::make_unique<TcpServerCommands>(port, nullptr);
    m_d->tcpServer = std::move(server);
    system::systemLog()->info("{}:{} Initialized TCP server at port {}", ZV_HERE, port);
    TcpServerCommands* tcp = m_d->tcpServer.get();
    Pimpl* d = m_d.get();
    connect(tcp, &TcpSarnikServer::connection, this,
            [] { system::systemLog()->info("{}:{} TCP connection established", ZV_HERE); });
    connect(tcp, &TcpSarnikServer::disconnected, this,
            [] { system::systemLog()->info("{}:{} TCP connection closed", ZV_HERE); });
    connect(tcp, &TcpServerCommands::volFileOpenRequest, this, [d](const QString& path, std::int64_t timestamp) {
        // A slot lets no exception escape: a file that does not open was reported by storage.
        try {
            d->openVolFileRequest(path, timestamp);
        } catch (const std::exception& error) {
            system::systemLog()->error("{}:{} Unable to open {}: {}", ZV_HERE, path.toStdString(), error.what());
        }
    });
    connect(tcp, &TcpServerCommands::closeFileRequest, this, [d] {
        system::systemLog()->info("{}:{} TCP connection - request to close file", ZV_HERE);
        d->openedFilesCoordinator->close(false);
    });
    connect(tcp, &TcpServerCommands::setFrameRequest, this, [d](std::int64_t msecs) {
        if (!d->mainFrameAccessor) {
            system::systemLog()->warn(
                "{}:{} TCP connection - request to setFrame while frameAccessor has not been created yet", ZV_HERE);
            return;
        }
        // A time the file does not hold (or not yet: its frames come after its load) is refused,
        // and said so; nothing may escape the slot.
        try {
            d->mainFrameAccessor->setFrame(duration::seconds(static_cast<double>(msecs) / 1000.0));
        } catch (const std::exception& error) {
            system::systemLog()->warn("{}:{} TCP connection - setFrame {} refused: {}", ZV_HERE, msecs, error.what());
            return;
        }
        system::systemLog()->info("{}:{} TCP connection - request to setFrame {}, timestamp", ZV_HERE, msecs);
    });
}

} // namespace zv
