#pragma once

// A system on the emulated microscope chosen by hardware options of the command line ("--zv",
// "--fluo", "--stage"), the camera playing its mock data or rendered by the optical bench as in
// the applications: what the page's bridges run on in the tests and in the browser tests' host. The emulated devices
// are registered process-wide: one system per process.

#include <system/ZVSystem.h>

#include <acquisition/Api.h>
#include <definitions/ZvModel.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/Morvane.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/testing/CameraMockData.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/CommandLineParser.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

namespace zv::webpanel::test {

class EmulatedSystem
{
public:
    /// Every model the emulator plays.
    static std::set<zv::ZvModel> everyModel()
    {
        return {zv::ZvModel::ZVK3, zv::ZvModel::ZV09, zv::ZvModel::ZVK4,
                zv::ZvModel::ZVK1, zv::ZvModel::ZVK2, zv::ZvModel::ZVK6};
    }

    /// Builds the system and its microscope, which accepts the models given; std::runtime_error for
    /// options the parser refuses.
    explicit EmulatedSystem(const QStringList& hardwareOptions,
                            zv::ZVSystem::EmulatedCamera camera = zv::ZVSystem::EmulatedCamera::MockData,
                            const std::set<zv::ZvModel>& acceptedModels = everyModel())
    {
        zv::setupStandardFolders(false);
        zv::devices::testing::useCameraMockData();
        zv::CommandLineParser parser;
        zv::devices::IHardwareArguments& arguments = zv::devices::registerArguments(parser);
        if (!parser.parse(QStringList{QStringLiteral("program")} + hardwareOptions)) {
            throw std::runtime_error("hardware options refused");
        }
        system = std::make_unique<zv::ZVSystem>(true);
        system->initialize_device(static_cast<zv::devices::EmulationZvModel>(arguments.zvEmulation()), false,
                                  acceptedModels, {}, camera);
    }

    /// Runs this thread's events until the microscope is configured or the time is up.
    bool waitConfigured(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        return waitFor([this] { return system->morvane().isConfigured(); }, timeout);
    }

    /// Runs this thread's events until every device of the microscope is ready (configured is not
    /// enough: the camera may still be on its way) or the time is up.
    bool waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        return waitFor([this] { return system->morvane().isConfigured() && system->morvane().isReady(); }, timeout);
    }

    zv::acquisition::Api& api() { return system->acquisitionApi(); }

    std::unique_ptr<zv::ZVSystem> system;

private:
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        QDeadlineTimer deadline(zv::test::scaled(timeout));
        while (!done() && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return done();
    }
};

} // namespace zv::webpanel::test
