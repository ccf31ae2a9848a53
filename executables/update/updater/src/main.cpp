// KelvoUpdater: started detached by the analysis application with the port of its local HTTP API
// as the only argument; runs one update check from its event loop, then ends.

#include <cloud/IS3Client.h>
#include <crashguard/CrashHandler.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/ProcessUtils.h>
#include <foundation/TestingConfiguration.h>
#include <logging/Logger.h>
#include <networking/KelvoGateway.h>
#include <networking/RestClient.h>
#include <storage/utils/ZipExtractor.h>
#include <update/MaintenanceRunner.h>
#include <update/RemoteUpdateGateway.h>
#include <update/SelfUpdateOrchestrator.h>
#include <update/UpdateWatcher.h>
#include <zvtools/KelvoUpdaterInstaller.h>

#include <QCoreApplication>
#include <QTimer>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <locale>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int FAILURE_EXIT_CODE = -1;

std::shared_ptr<spdlog::logger> log()
{
    return zv::logger::getLogger("KelvoUpdater");
}

enum class PortArgument
{
    Valid,
    MinusOne, ///< the silent way out
    Invalid,
};

/// The port as a decimal number read as std::stoi reads it (leading blanks and a sign allowed),
/// except that the whole text must be that number and the number must be a TCP port.
PortArgument readPort(const std::string& text, std::uint16_t& port)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at + 1 < text.size() && text[at] == '+' && text[at + 1] != '-')
        ++at;
    long long value = 0;
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last)
        return PortArgument::Invalid;
    if (value == -1)
        return PortArgument::MinusOne;
    if (value < 1 || value > 65535)
        return PortArgument::Invalid;
    port = static_cast<std::uint16_t>(value);
    return PortArgument::Valid;
}

} // namespace

int main(int argc, char* argv[])
{
    // OpenSSL without the exit handler that frees its state too early (see the function), before
    // the store's client and the signature checks use it; the cloud library's load already took it so.
    zv::keepOpenSslToTheProcessEnd();
    zv::system::attachConsole();
    {
        const boost::filesystem::path crashDir = zv::getCrashDirPath();
        if (!boost::filesystem::exists(crashDir))
            boost::filesystem::create_directories(crashDir);
        // In force only while the start-up runs.
        const zv::CrashHandler crashHandler(crashDir);
        const boost::filesystem::path logFile = zv::createLogFilePath("KelvoUpdater");
        zv::logger::init();
        std::locale::global(boost::locale::generator()(""));
        boost::filesystem::path::imbue(std::locale());
        zv::setupStandardFolders(false);
        zv::logger::writeToFile(logFile);
    }
    log()->info("{}:{} Starting KelvoUpdater v{}", ZV_HERE, zv::update::UpdateWatcher::CurrentVersion.str(false));

    if (argc != 2) {
        log()->error("{}:{} KelvoUpdater was started without port argument", ZV_HERE);
        return FAILURE_EXIT_CODE;
    }
    std::uint16_t port = 0;
    switch (readPort(argv[1], port)) {
    case PortArgument::Valid:
        break;
    case PortArgument::MinusOne:
        return FAILURE_EXIT_CODE;
    case PortArgument::Invalid:
        log()->error("{}:{} KelvoUpdater was started with an invalid port argument: {}", ZV_HERE, argv[1]);
        return FAILURE_EXIT_CODE;
    }

    // Never asked whether it is the only instance: a second updater runs in the same way.
    QCoreApplication application(argc, argv);
    zv::TestingConfiguration::getInstance().readConfiguration(zv::getUserQuorDirPath() / "testing.json");

    zv::StandardZvPaths paths;
    zv::storage::ZipExtractor extractor;
    zv::KelvoUpdaterInstaller installer(paths, extractor);
    zv::networking::RestClient client(port);
    zv::networking::KelvoGateway gateway(client, port);
    const std::shared_ptr<zv::cloud::IS3Client> store =
        zv::cloud::createS3Client(zv::cloud::S3Server::Aws, zv::cloud::AwsS3Bucket::SoftwareUpdates);
    zv::update::RemoteUpdateGateway remote(store);
    zv::update::MaintenanceRunner runner;
    zv::update::SelfUpdateOrchestrator orchestrator(remote, installer, gateway);
    zv::update::UpdateWatcher watcher(gateway, remote, runner, orchestrator, installer);

    QTimer::singleShot(0, [&] {
        try {
            watcher.checkAndStartUpdate();
        } catch (const std::exception& error) {
            // A published file the check could not read (a version text that is no version):
            // the user hears of it as of any other failed check, and the run ends normally.
            log()->error("{}:{} The update check failed: {}", ZV_HERE, error.what());
            (void)gateway.sendUserNotification(zv::update::CHECK_PROBLEM_TITLE, zv::update::CHECK_PROBLEM_MESSAGE);
        }
        QCoreApplication::quit();
    });
    QCoreApplication::exec();

    log()->info("{}:{} KelvoUpdater process done", ZV_HERE);
    zv::logger::flush();
    zv::logger::reset();
    return 0;
}
