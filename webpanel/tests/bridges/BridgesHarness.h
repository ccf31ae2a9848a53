#pragma once

// The acquisition set-up bridges as the web main window builds them, on the emulated microscope
// through the acquisition Api: the window's current-plate place shared by the stage wrapper, free
// navigation and the define-focus workflow; the bridges on a real web channel, which a node peer
// running Qt's client script reaches as the page does.

#include "../NodePeer.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/streams/CameraServer.h>
#include <webpanel/bridges/AcquisitionBridge.h>
#include <webpanel/bridges/DefineFocusBridge.h>
#include <webpanel/bridges/FreeNavigationBridge.h>
#include <webpanel/bridges/MovementControl.h>

#include <acquisition/FreeNavigation.h>
#include <acquisition/StageControl.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/focus/DefineFocusHelper.h>
#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/IImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace zv::webpanel::test {

/// The channel's address with its token, as the injected script gives it to the page.
inline QString channelUrl(const WebChannelHelper& channel)
{
    const QString source = channel.script().sourceCode();
    const QString port = QRegularExpression(QStringLiteral("ws://localhost:(\\d+)")).match(source).captured(1);
    return QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(port, channel.accessToken());
}

/// The JSON after "RESULT <id> " or after "SIGNAL <name> ".
inline QJsonValue lineValue(const std::optional<QString>& line)
{
    if (!line)
        return {};
    const qsizetype start = line->indexOf(' ', line->indexOf(' ') + 1);
    const QByteArray text = line->mid(start + 1).toUtf8();
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

inline QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

inline zv::Location wellCentre(int x, int y)
{
    return zv::Location(zv::WellAddress(x, y, ""), zv::Position(), 0, "location", "Location");
}

class BridgesTest : public zv::acquisition::test::ApiTest
{
protected:
    /// The microscope of model, the Api writing through dispatcher (the null one unless given), a
    /// plate placed within the stage's reach for the wells up to (2, 2), and the bridges.
    void startBridges(zv::ZvModel model, zv::framedata::IImageDispatcher* dispatcher = nullptr, bool withCamera = false)
    {
        startMicroscope(model);
        ASSERT_FALSE(HasFatalFailure());
        // The overlap the set-up screens are drawn with.
        appConfig->gridscan.overlap = 0.1;
        makeApi(true, true, dispatcher);
        ASSERT_TRUE(reach(api->idleState()));
        channel = WebChannelHelper::create(0);
        if (withCamera)
            camera = std::make_unique<streams::CameraServer>(*channel);
        stage = std::make_unique<zv::acquisition::StageWrapper>(api->stageControl(), plate);
        ASSERT_TRUE(zv::acquisition::test::runUntil([this] { return stage->canDoTranslation(); }));
        // The safe moves lift by the plate's margin first, and the stage refuses heights above zero:
        // the rest is taken a millimetre down when it lies higher.
        if (microscope->stagePosition().coord(zv::Axis::Z).count() > -1e-3) {
            const auto lowered = [&] {
                return std::abs(microscope->stagePosition().coord(zv::Axis::Z).count() + 1e-3) < 1e-7
                       && !microscope->stageIsMoving() && stage->canDoTranslation();
            };
            // A move asked while the stage is still settling may be dropped or refused: asked again.
            for (int attempt = 0; attempt < 3 && !lowered(); ++attempt) {
                ASSERT_TRUE(zv::acquisition::test::runUntil([&] { return stage->canDoTranslation(); }));
                QSignalSpy refused(stage.get(), &zv::acquisition::StageWrapper::movementNotAllowed);
                stage->moveAxisAbsolute(zv::Axis::Z, zv::Distance(-1e-3));
                zv::acquisition::test::runUntil([&] { return refused.count() > 0 || lowered(); },
                                                std::chrono::seconds(10));
            }
            ASSERT_TRUE(lowered());
        }
        rest = microscope->stagePosition();
        plate = std::make_unique<zv::WellPlate>(zv::acquisition::test::focusPlate(rest, 2, 2));
        stopped = std::make_unique<QSignalSpy>(stage.get(), &zv::acquisition::StageWrapper::movementStopped);
        movement = std::make_unique<widgets::MovementControl>(*channel, *stage);
        auto ownedNavigation = std::make_unique<zv::acquisition::FreeNavigation>(*api, plate, *stage);
        zv::acquisition::FreeNavigation& navigation = *ownedNavigation;
        freeNavigation = std::make_unique<widgets::FreeNavigationBridge>(*channel, std::move(ownedNavigation));
        auto ownedHelper = std::make_unique<zv::acquisition::DefineFocusHelper>(*api, plate, *stage, navigation, false);
        focusHelper = ownedHelper.get();
        defineFocus = std::make_unique<widgets::DefineFocusBridge>(*channel, *api, camera, std::move(ownedHelper));
        acquisition =
            std::make_unique<widgets::AcquisitionBridge>(*channel, *api, dispatcher ? *dispatcher : nullDispatcher,
                                                         coordinator, plate, freeNavigation, *defineFocus);
    }

    /// A node peer following signals (object.signal), ready to take calls.
    std::unique_ptr<NodePeer> peerFollowing(const QStringList& followed)
    {
        auto peer = std::make_unique<NodePeer>(QStringList{channelUrl(*channel)} + followed,
                                               QStringLiteral(ZV_ACQUIRING_PEER_SCRIPT));
        EXPECT_TRUE(peer->next(QStringLiteral("READY")));
        return peer;
    }

    /// Calls object.method with the arguments (a JSON array's text) and returns the answer.
    QJsonValue call(NodePeer& peer, const QString& object, const QString& method,
                    const QString& arguments = QStringLiteral("[]"))
    {
        const int id = ++m_calls;
        peer.send(QStringLiteral("call %1 %2 %3 %4").arg(id).arg(object, method, arguments));
        return lineValue(peer.next(QStringLiteral("RESULT %1 ").arg(id)));
    }

    /// Waits until the stage has stopped count times in all and the microscope is still.
    bool stops(int count)
    {
        return zv::acquisition::test::runUntil(
            [&] { return stopped->count() >= count && !microscope->stageIsMoving(); }, std::chrono::seconds(30));
    }

    void TearDown() override
    {
        if (api && api->acquiringState()->active()) {
            api->abortAcquisition();
            zv::acquisition::test::runUntil([this] { return api->idleState()->active(); }, std::chrono::seconds(60));
        }
        acquisition.reset();
        defineFocus.reset();
        freeNavigation.reset();
        movement.reset();
        stopped.reset();
        if (microscope)
            microscope->abortOperation();
        stage.reset();
        camera.reset();
        channel.reset();
        api.reset();
        if (coordinator.mode() != zv::storage::OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator.close(false);
        ApiTest::TearDown();
    }

    zv::Position rest;
    zv::storage::OpenedFilesCoordinator coordinator;
    std::unique_ptr<zv::WellPlate> plate;
    std::unique_ptr<WebChannelHelper> channel;
    std::unique_ptr<streams::CameraServer> camera;
    std::unique_ptr<zv::acquisition::StageWrapper> stage;
    std::unique_ptr<QSignalSpy> stopped;
    std::unique_ptr<widgets::MovementControl> movement;
    std::unique_ptr<widgets::FreeNavigationBridge> freeNavigation;
    std::unique_ptr<widgets::DefineFocusBridge> defineFocus;
    /// The define-focus bridge's helper, for the test's own calls and emissions.
    zv::acquisition::DefineFocusHelper* focusHelper = nullptr;
    std::unique_ptr<widgets::AcquisitionBridge> acquisition;

private:
    int m_calls = 0;
};

} // namespace zv::webpanel::test
