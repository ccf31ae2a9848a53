// The page's "define_focus_helper" object on the emulated microscope: what the page receives of
// the workflow's outcomes and images (read back by OpenCV), its answers to malformed and early
// calls, and the white-light preview with the live camera stream held back.

#include "BridgesHarness.h"

#include <webpanel/QJsonSerializer.h>

#include <acquisition/state/WhiteLightState.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellAddress.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <framestore/FrameKinds.h>
#include <properties/GroupProperty.h>

#include <boost/uuid/uuid_io.hpp>

#include <opencv2/imgcodecs.hpp>

#include <QByteArray>
#include <QUrl>
#include <QWebSocket>

namespace zv::webpanel::test {
namespace {

using namespace std::chrono_literals;
using zv::acquisition::DefineFocusHelper;
using zv::acquisition::test::runUntil;

/// A white-light frame of (rows, columns) with a gradient.
zv::framedata::WhiteLight whiteLight(int rows, int columns)
{
    auto data = std::make_unique<unsigned char[]>(static_cast<std::size_t>(rows) * columns);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            data[static_cast<std::size_t>(row) * columns + column] = static_cast<unsigned char>((row + column) % 200);
    return zv::framedata::WhiteLight({rows, columns}, std::move(data),
                                     zv::annotations::Annotations(std::chrono::duration<double>(1.0)));
}

/// The PNG that a Base64 payload holds, as OpenCV reads it.
cv::Mat decodedPayload(const QString& base64)
{
    const QByteArray png = QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!png.startsWith("\x89PNG"))
        return {};
    const std::vector<unsigned char> bytes(png.begin(), png.end());
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

/// The well that a well payload describes.
zv::WellAddress wellOf(const QString& payload)
{
    const QJsonObject object = QJsonDocument::fromJson(payload.toUtf8()).object();
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(propertyFromQJson(object));
    if (!group)
        throw std::runtime_error("not a record: " + payload.toStdString());
    return zv::WellAddress(*group);
}

class DefineFocusBridgeTest : public BridgesTest
{
protected:
    /// The page's record of every signal it follows.
    void recordSignals(NodePeer& peer)
    {
        peer.onLine = [this](const QString& line) {
            if (line.startsWith(QStringLiteral("SIGNAL ")))
                heard.emplace_back(line.section(' ', 1, 1), lineValue(line).toArray());
        };
    }
    std::vector<QJsonArray> heardOf(const QString& name) const
    {
        std::vector<QJsonArray> found;
        for (const auto& [signal, arguments] : heard)
            if (signal == name)
                found.push_back(arguments);
        return found;
    }

    std::vector<std::pair<QString, QJsonArray>> heard;
};

TEST_F(DefineFocusBridgeTest, FocusOutcomesReachThePageWithTheirWellAndErrorName)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({QStringLiteral("define_focus_helper.focusDefined")});
    recordSignals(*peer);
    const struct
    {
        int code;
        bool success;
        const char* name;
    } cases[] = {{0, true, "Success"}, {1, false, "SpotNotDetected"}, {2, false, "LogicError"}, {7, false, ""}};
    const zv::Location location(zv::WellAddress(3, 1, ""), zv::Position(), 2, "location", "Location");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::size_t before = heard.size();
        emit focusHelper->focusDefined(static_cast<DefineFocusHelper::ErrorCode>(c.code), "outcome", location);
        ASSERT_TRUE(runUntil([&] { return heard.size() > before; })) << peer->output();
        const QJsonArray arguments = heard.back().second;
        ASSERT_EQ(arguments.size(), 4);
        EXPECT_EQ(arguments.at(0), QJsonValue(c.success));
        EXPECT_EQ(arguments.at(1), QJsonValue("outcome"));
        const zv::WellAddress well = wellOf(arguments.at(2).toString());
        EXPECT_EQ(well.x().value(), 3);
        EXPECT_EQ(well.y().value(), 1);
        EXPECT_EQ(arguments.at(3), QJsonValue(c.name));
    }
    EXPECT_TRUE(log.contains("Unknown error code: 7", spdlog::level::err));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(DefineFocusBridgeTest, PreviewImagesReachThePageAsPngs512PixelsWide)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({QStringLiteral("define_focus_helper.whiteLightImage")});
    recordSignals(*peer);
    const zv::Location location(zv::WellAddress(1, 2, ""), zv::Position(), 0, "location", "Location");
    const struct
    {
        int rows;
        int columns;
        int height; // at 512 wide
    } sizes[] = {{1024, 2048, 256}, {300, 256, 600}, {512, 512, 512}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.columns);
        const std::size_t before = heard.size();
        emit focusHelper->whiteLightImage(whiteLight(size.rows, size.columns), location, true, false);
        ASSERT_TRUE(runUntil([&] { return heard.size() > before; })) << peer->output();
        const QJsonArray arguments = heard.back().second;
        ASSERT_EQ(arguments.size(), 4);
        const cv::Mat image = decodedPayload(arguments.at(0).toString());
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(image.cols, 512);
        EXPECT_EQ(image.rows, size.height);
        EXPECT_EQ(wellOf(arguments.at(1).toString()).y().value(), 2);
        EXPECT_EQ(arguments.at(2), QJsonValue(true));
        EXPECT_EQ(arguments.at(3), QJsonValue(false));
    }
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(DefineFocusBridgeTest, MalformedAndEarlyCallsAnswerTheirNeutralValues)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({});
    const QJsonValue invalid(
        QJsonObject{{"valid", false}, {"missingRows", QJsonArray()}, {"missingCols", QJsonArray()}});
    const QString list = compact(propertyToQJson(zv::LocationList(wellCentre(0, 0))));

    // Malformed lists.
    EXPECT_EQ(call(*peer, "define_focus_helper", "validateFocusLocations",
                   QStringLiteral(R"([{"type": "nothing"}, %1])").arg(list)),
              invalid);
    EXPECT_EQ(call(*peer, "define_focus_helper", "validateFocusLocations", QStringLiteral(R"([%1, {}])").arg(list)),
              invalid);
    EXPECT_TRUE(log.contains("Parameter doesn't represent a valid LocationList", spdlog::level::err));
    call(*peer, "define_focus_helper", "updateFocusLocations", R"([{}, {}])");
    call(*peer, "define_focus_helper", "setParametrizedAreas", R"([{"type": "nothing"}])");
    EXPECT_TRUE(log.contains("Parameter doesn't represent a valid ParametrizedAreaList", spdlog::level::err));
    call(*peer, "define_focus_helper", "moveToLocation", R"([{}, 0])");
    EXPECT_TRUE(log.contains("Parameter doesn't represent a valid well address", spdlog::level::err));

    // Sizes and indexes below zero never reach the helper.
    EXPECT_EQ(call(*peer, "define_focus_helper", "moveToGridscan", "[-1, 0]"), QJsonValue(false));
    EXPECT_TRUE(log.contains("Invalid gridscan parameters. size: -1 <0 or index: 0<0.", spdlog::level::err));

    // An unknown plate leaves the plate as it was; a plate of the catalogue is loaded.
    plate.reset();
    call(*peer, "define_focus_helper", "wellplateLoaded", R"(["not a plate"])");
    call(*peer, "define_focus_helper", "wellplateLoaded", R"(["00000000-0000-0000-0000-000000000001"])");
    EXPECT_FALSE(plate);
    EXPECT_TRUE(log.contains("wellplateLoaded failed", spdlog::level::err));
    // Validation before a plate: the helper refuses, the page gets the invalid report.
    EXPECT_EQ(call(*peer, "define_focus_helper", "validateFocusLocations", QStringLiteral("[%1, %1]").arg(list)),
              invalid);
    const std::string model96 = boost::uuids::to_string(zv::stage::WellplateCatalogue::model96Wells6mm);
    call(*peer, "define_focus_helper", "wellplateLoaded",
         QStringLiteral(R"(["%1"])").arg(QString::fromStdString(model96)));
    ASSERT_TRUE(plate);
    EXPECT_EQ(propertyToQJson(*plate), propertyToQJson(api->wellplateCatalogue().at(model96)));
    EXPECT_EQ(call(*peer, "define_focus_helper", "totalLocationsToDo"), QJsonValue(0));
    EXPECT_EQ(call(*peer, "define_focus_helper", "done"), QJsonValue(false));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(DefineFocusBridgeTest, ThePreviewHoldsTheLiveStreamBackAndEndsOnceWhenCancelled)
{
    startBridges(zv::ZvModel::ZVK2, nullptr, true);
    ASSERT_FALSE(HasFatalFailure());
    // The live stream as the window connects it, and a page on it.
    QObject::connect(api->whiteLightState(), &zv::acquisition::WhiteLightState::newWhiteLightImage, camera.get(),
                     &streams::CameraServer::onWhiteLightImage);
    const int port = camera->startStreaming();
    ASSERT_GT(port, 0);
    QWebSocket live;
    std::vector<QByteArray> liveMessages;
    QObject::connect(&live, &QWebSocket::binaryMessageReceived, &live,
                     [&](const QByteArray& message) { liveMessages.push_back(message); });
    live.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(port).arg(channel->accessToken())));
    ASSERT_TRUE(runUntil([&] { return camera->isConnected(); }));

    auto peer = peerFollowing({QStringLiteral("define_focus_helper.whiteLightImage"),
                               QStringLiteral("define_focus_helper.whiteLightPreviewFinished")});
    recordSignals(*peer);
    const QString imageSignal = QStringLiteral("define_focus_helper.whiteLightImage");
    const QString finishedSignal = QStringLiteral("define_focus_helper.whiteLightPreviewFinished");
    focusHelper->loadWellplate(std::make_unique<zv::WellPlate>(*plate));
    const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
        "Area", zv::acquisition::GridScan(), 1, zv::FluoParametersList(), zv::WellAddress(0, 0, ""),
        zv::WellAddress(1, 1, ""), zv::acquisition::ParametrizedArea::UserAnnotations()));
    call(*peer, "define_focus_helper", "setParametrizedAreas",
         QStringLiteral("[%1]").arg(compact(propertyToQJson(areas))));
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && stage->canDoTranslation(); }));

    // A whole preview: one image per location, none on the live stream meanwhile; a second start
    // is refused at once.
    const std::size_t liveBefore = liveMessages.size();
    bool liveDuringPreview = false;
    QObject::connect(defineFocus.get(), &widgets::DefineFocusBridge::whiteLightImage, camera.get(),
                     [&] { liveDuringPreview = liveDuringPreview || liveMessages.size() > liveBefore; });
    // The preview runs in the helper's waits on this thread: the page's calls and what the test
    // does on the page's lines happen inside them. Both starts are sent at once.
    peer->send(QStringLiteral("call 901 define_focus_helper startWhiteLightPreview"));
    peer->send(QStringLiteral("call 902 define_focus_helper startWhiteLightPreview"));
    ASSERT_TRUE(runUntil([&] { return heardOf(finishedSignal).size() >= 2; }, 120s)) << peer->output();
    EXPECT_EQ(heardOf(finishedSignal).at(0), (QJsonArray{false, "White light preview already running"}));
    EXPECT_EQ(heardOf(finishedSignal).at(1).at(0), QJsonValue(true)) << peer->output();
    const std::vector<QJsonArray> images = heardOf(imageSignal);
    EXPECT_EQ(images.size(), 4u);
    for (const QJsonArray& image : images) {
        const cv::Mat decoded = decodedPayload(image.at(0).toString());
        EXPECT_EQ(decoded.cols, 512);
    }
    EXPECT_FALSE(liveDuringPreview);
    EXPECT_EQ(liveMessages.size(), liveBefore);

    // Cancelled at its first image (asked there, inside the preview, whatever the machine's load):
    // the page hears one end, the cancellation's.
    const std::size_t imagesBefore = heardOf(imageSignal).size();
    bool cancelled = false;
    QObject::connect(defineFocus.get(), &widgets::DefineFocusBridge::whiteLightImage, camera.get(), [&] {
        if (!cancelled) {
            cancelled = true;
            defineFocus->cancelWhiteLightPreview();
        }
    });
    peer->send(QStringLiteral("call 903 define_focus_helper startWhiteLightPreview"));
    ASSERT_TRUE(runUntil([&] { return heardOf(finishedSignal).size() >= 3; }, 120s)) << peer->output();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(heardOf(finishedSignal).at(2), (QJsonArray{false, "White light preview was cancelled"}));
    // Whatever else was on its way has reached the page: an answer sent after it.
    EXPECT_EQ(call(*peer, "acquisition", "isReady"), QJsonValue(true));
    EXPECT_EQ(heardOf(finishedSignal).size(), 3u);
    EXPECT_LT(heardOf(imageSignal).size(), imagesBefore + 4);

    // Live images flow again once the preview is over.
    api->startWhiteLight();
    EXPECT_TRUE(runUntil([&] { return liveMessages.size() > liveBefore; }));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

} // namespace
} // namespace zv::webpanel::test
