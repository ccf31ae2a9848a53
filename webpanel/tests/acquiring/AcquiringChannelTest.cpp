// An acquisition of the emulated microscope followed by the page over the channel: the acquisition
// Api writes a real .xvol through storage's dispatcher, with the acquiring state's dispatcher in
// front of it (as the application routes its images), and a node peer running Qt's client script
// follows the state wrappers as the page does.

#include "../NodePeer.h"

#include <webpanel/QJsonSerializer.h>
#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/AcquisitionStateWrapper.h>
#include <webpanel/bridges/FluoSetupStateWrapper.h>
#include <webpanel/bridges/QStateWrapper.h>

#include <acquisition/state/AcquisitionState.h>
#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>
#include <definitions/ImageIdentifier.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/LocationList.h>
#include <framestore/processing/VolumeReducer.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <system/ImageForwarder.h>
#include <testsupport/TemporaryDir.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::acquisition::test::runUntil;
using zv::webpanel::test::NodePeer;
using zv::webpanel::widgets::AcquisitionStateWrapper;

/// The channel's address with its token, as the injected script gives it to the page.
QString channelUrl(const zv::webpanel::WebChannelHelper& channel)
{
    // The port and token are taken from the script's text, so a change in how the script writes
    // either one must be followed in these patterns. Without a match captured(1) is empty, and the
    // peer gets an address it cannot use.
    const QString source = channel.script().sourceCode();
    const QString port = QRegularExpression(QStringLiteral("ws://localhost:(\\d+)")).match(source).captured(1);
    const QString token =
        QRegularExpression(QStringLiteral("window.zv_channel_token = '([0-9a-f]+)';")).match(source).captured(1);
    return QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(port, token);
}

/// The arguments of a "SIGNAL <name> <JSON>" line.
QJsonArray signalArguments(const QString& line)
{
    // The search starts at the first character of the name, so it finds the space after it. In
    // "SIGNAL a.b [1,2]" the name starts at 7, the space is at 10 and the JSON is read from 11.
    // Text that is not a JSON array gives an empty array.
    const qsizetype start = line.indexOf(' ', QStringLiteral("SIGNAL ").size());
    return QJsonDocument::fromJson(line.mid(start + 1).toUtf8()).array();
}

// Images go from the Api to the forwarder and on to its current target, ending in storage, which
// was given the coordinator of the open file. The members are declared so that each one comes
// after those it is built from.
class AcquiringChannelTest : public zv::acquisition::test::ApiTest
{
protected:
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, when api may not exist yet or an acquisition
        // may still be running. A running one is aborted and given up to 60 s to reach idle before
        // anything it uses is taken down.
        if (api && !api->idleState()->active()) {
            api->abortAcquisition();
            runUntil([this] { return api->idleState()->active(); }, 60s);
        }
        // The three wrappers were built on *api, and the channel has them registered, so all of
        // these go before api. Left to the destructors, they would outlive the api reset here.
        fluoWrapper.reset();
        idleWrapper.reset();
        channel.reset();
        wrapper.reset();
        api.reset();
        // The file is closed after api is gone, so no acquisition is left to write to it. A test
        // that got to its own close() has no file open by now, and the mode check avoids a second
        // one.
        if (coordinator.mode() != zv::storage::OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator.close(false);
        ApiTest::TearDown();
    }

    // Declared first and so destroyed last of these members: the archive lies in this directory,
    // and the coordinator goes before it.
    zv::test::TemporaryDir dir;
    zv::storage::OpenedFilesCoordinator coordinator;
    const std::unique_ptr<zv::framedata::IVolumeReducer> reducer =
        zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    zv::storage::ImageDispatcher storage{coordinator, *reducer};
    // Starts out aimed at storage itself; the test redirects it once the wrapper exists.
    zv::system::ImageForwarder forwarder{storage};
    std::unique_ptr<AcquisitionStateWrapper> wrapper;
    std::unique_ptr<zv::webpanel::WebChannelHelper> channel;
    std::unique_ptr<zv::webpanel::widgets::QStateWrapper> idleWrapper;
    std::unique_ptr<zv::webpanel::widgets::FluoSetupStateWrapper> fluoWrapper;
};

TEST_F(AcquiringChannelTest, ThePageFollowsAnAcquisitionWrittenToAnArchive)
{
    startMicroscope(zv::ZvModel::ZVK2);
    // A fatal assertion inside a helper only leaves that helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    // The Api needs its image destination now, but the wrapper that supplies the final one needs
    // the Api. Passing the forwarder breaks that circle.
    makeApi(true, true, &forwarder);
    ASSERT_TRUE(reach(api->idleState()));
    wrapper = std::make_unique<AcquisitionStateWrapper>(*api, storage, coordinator);
    // Has to happen before startAcquiring(); until then images would go straight to storage, past
    // the wrapper.
    forwarder.setTarget(wrapper->imageDispatcher());
    channel = zv::webpanel::WebChannelHelper::create(0);
    idleWrapper = std::make_unique<zv::webpanel::widgets::QStateWrapper>(*api, zv::acquisition::MachineRest::Idle);
    fluoWrapper = std::make_unique<zv::webpanel::widgets::FluoSetupStateWrapper>(*api);
    // The peer uses these names in its subscriptions and calls. Registration comes before the peer
    // connects because a web channel client learns of the objects when it initialises. The channel
    // gets plain pointers; the fixture keeps ownership.
    channel->registerObject(QStringLiteral("acquisition_acquiring_state"), wrapper.get());
    channel->registerObject(QStringLiteral("acquisition_idle_state"), idleWrapper.get());
    channel->registerObject(QStringLiteral("acquisition_fluo_state"), fluoWrapper.get());

    // What the archive held as each notification reached the page.
    std::vector<std::pair<int, int>> cycleAtArrival; // (cycle told, last cycle in the index)
    // The signal's arguments, and whether the archive listed that image at that moment.
    std::vector<std::pair<QJsonArray, bool>> imageAtArrival;
    // Names from both state objects in one list, so that their order relative to each other can be
    // checked.
    std::vector<QString> stateEvents;
    NodePeer peer({channelUrl(*channel), QStringLiteral("acquisition_acquiring_state.cycleStarted"),
                   QStringLiteral("acquisition_acquiring_state.newAvailableImage"),
                   QStringLiteral("acquisition_acquiring_state.acquisitionAcquiring"),
                   QStringLiteral("acquisition_acquiring_state.entered"),
                   QStringLiteral("acquisition_acquiring_state.exited"),
                   QStringLiteral("acquisition_idle_state.entered"), QStringLiteral("acquisition_idle_state.exited")},
                  QStringLiteral(ZV_ACQUIRING_PEER_SCRIPT));
    // The archive is consulted inside the callback because at the end it holds everything, and a
    // notification sent too early would no longer show. The callback is set before waiting for
    // READY, so it is in place when the first signal comes.
    peer.onLine = [&](const QString& line) {
        if (!line.startsWith(QStringLiteral("SIGNAL ")))
            return;
        const QString name = line.section(' ', 1, 1);
        const QJsonArray arguments = signalArguments(line);
        if (name.endsWith(QStringLiteral(".entered")) || name.endsWith(QStringLiteral(".exited"))
            || name.endsWith(QStringLiteral(".acquisitionAcquiring"))) {
            stateEvents.push_back(name);
        } else if (name.endsWith(QStringLiteral(".cycleStarted"))) {
            // Read at once, since the index moves on with the acquisition.
            const int stored =
                coordinator.mainXvolFile().index().setupMetadata().acquisitionSettings().lastKnownCycle().value();
            cycleAtArrival.emplace_back(arguments.at(0).toInt(), stored);
        } else if (name.endsWith(QStringLiteral(".newAvailableImage"))) {
            // The arguments are cycle, location, tile index and channel name. Cycle and tile index
            // must match one entry that is also DAPI fluorescence; the location is checked after
            // the run.
            bool held = false;
            for (const zv::ImageIdentifier& image : coordinator.mainXvolFile().allAvailableContents()) {
                held = held
                       || (image.cycle.value() == arguments.at(0).toInt() && image.index == arguments.at(2).toInt()
                           && image.content.first == zv::ContentType::Fluo
                           && image.content.second == zv::FluoChannel::DAPI);
            }
            imageAtArrival.emplace_back(arguments, held);
        }
    };
    ASSERT_TRUE(peer.next(QStringLiteral("READY")));

    // The number after "call" comes back after "RESULT", which ties each answer to its question.
    peer.send(QStringLiteral("call 1 acquisition_idle_state isActive"));
    EXPECT_EQ(peer.next(QStringLiteral("RESULT 1")), QStringLiteral("RESULT 1 true"));
    peer.send(QStringLiteral("call 2 acquisition_acquiring_state isActive"));
    EXPECT_EQ(peer.next(QStringLiteral("RESULT 2")), QStringLiteral("RESULT 2 false"));

    // Fluorescence parameters from the page reach the microscope (which logs what it is given).
    const zv::FluoParameters edited(zv::FluoChannel::DAPI, 1, zv::FluoParameters::Seconds(0.037), 3, 41,
                                    zv::DistanceMicrometres(0.0));
    // The arguments travel as a JSON array, here with one element. Compact output has no line
    // breaks, which keeps the command on a single line.
    peer.send(QStringLiteral("call 3 acquisition_fluo_state setFluoParameters [%1]")
                  .arg(QString::fromUtf8(
                      QJsonDocument(zv::webpanel::propertyToQJson(edited)).toJson(QJsonDocument::Compact))));
    ASSERT_TRUE(peer.next(QStringLiteral("RESULT 3")));
    // The exposure of 0.037 s is logged as 37, in milliseconds; 41 is the intensity and 3 the
    // gain.
    EXPECT_TRUE(log.contains("ch:DAPI exp:37 int:41 gain:3")) << "the parameters reached the microscope";

    // Two cycles of DAPI over the two tiles of A1 (one location: no autofocus).
    const zv::Position rest = microscope->stagePosition();
    const zv::Location a1(zv::WellAddress(0, 0, ""), zv::Position(), 0, "location", "Location");
    const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
        "A1", zv::acquisition::test::grid2x1(), 0, zv::FluoParametersList(zv::acquisition::test::dapiEveryVisit()),
        zv::WellAddress(0, 0, ""), zv::WellAddress(0, 0, ""), zv::acquisition::ParametrizedArea::UserAnnotations()));
    zv::FocusInfo inFocus;
    inFocus.z = rest.coord(zv::Axis::Z).count() - 1e-3;
    const boost::filesystem::path path((dir.path() / "run.xvol").string());
    const zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(0.5), 2, -1, "No medium", zv::RIType(1.33),
                                           false, path, zv::LocationList(a1),
                                           zv::acquisition::test::plateFor(rest, {a1}), false, areas);
    // The focus map holds an entry for a1, the only location in the settings.
    api->startAcquiring(zv::SetupMetadata(settings, "Set-up"),
                        zv::FocusMap(std::map<zv::Location, zv::FocusInfo>{{a1, inFocus}}));

    // The wait is for the page's own last event, not for the Api's state, so signals still on
    // their way are counted. Idle was already active when the peer subscribed, so this entry can
    // only be the return from the acquisition.
    ASSERT_TRUE(runUntil(
        [&] { return !stateEvents.empty() && stateEvents.back() == QStringLiteral("acquisition_idle_state.entered"); },
        180s))
        << peer.output();
    // The whole list is compared, so an extra, missing or swapped event fails: idle is left before
    // acquiring is entered, and acquiring before idle is entered again.
    EXPECT_EQ(stateEvents, (std::vector<QString>{QStringLiteral("acquisition_idle_state.exited"),
                                                 QStringLiteral("acquisition_acquiring_state.entered"),
                                                 QStringLiteral("acquisition_acquiring_state.acquisitionAcquiring"),
                                                 QStringLiteral("acquisition_acquiring_state.exited"),
                                                 QStringLiteral("acquisition_idle_state.entered")}));
    peer.send(QStringLiteral("call 4 acquisition_idle_state isActive"));
    EXPECT_EQ(peer.next(QStringLiteral("RESULT 4")), QStringLiteral("RESULT 4 true"));
    peer.send(QStringLiteral("call 5 acquisition_acquiring_state isActive"));
    EXPECT_EQ(peer.next(QStringLiteral("RESULT 5")), QStringLiteral("RESULT 5 false"));

    // Each cycle the page heard of was in the archive's index already.
    ASSERT_FALSE(cycleAtArrival.empty());
    // Cycles count from 0, so the second of two is 1.
    EXPECT_EQ(cycleAtArrival.back().first, 1);
    // The index may be ahead of the page but not behind it: told 0 with 1 stored is fine, told 1
    // with 0 stored fails.
    for (const auto& [told, stored] : cycleAtArrival)
        EXPECT_GE(stored, told) << "cycle " << told;
    // Every image: two tiles of two cycles, each held by storage when the page heard of it, at A1's
    // well and number; its place is the tile's own, where the stage stood for it.
    ASSERT_EQ(imageAtArrival.size(), 4u) << peer.output();
    // A serialised group keeps its children as an array under "value", each with its own "name",
    // so a child has to be searched for. A name that is not there gives a null value.
    const auto child = [](const QJsonObject& group, const QString& name) {
        for (const QJsonValue& value : group.value(QStringLiteral("value")).toArray())
            if (value.toObject().value(QStringLiteral("name")).toString() == name)
                return value;
        return QJsonValue();
    };
    const QJsonObject planned = zv::webpanel::propertyToQJson(a1);
    // A set would hide repeats, but with exactly four notifications counted above, four distinct
    // pairs mean that each image was announced once.
    std::set<std::pair<int, int>> images;
    std::map<int, std::set<QString>> placesPerTile;
    for (const auto& [arguments, held] : imageAtArrival) {
        EXPECT_TRUE(held) << QJsonDocument(arguments).toJson().toStdString();
        EXPECT_EQ(arguments.at(3).toString(), QStringLiteral("DAPI"));
        const QJsonObject location = arguments.at(1).toObject();
        // The position is left out, because it is the tile's and not the planned location's.
        for (const QString& name : {QStringLiteral("well"), QStringLiteral("numberWithinWell")})
            EXPECT_EQ(child(location, name), child(planned, name)) << name.toStdString();
        // Kept as text because a set needs an ordering, which QJsonObject lacks. Two visits to a
        // tile must therefore give exactly the same coordinates.
        placesPerTile[arguments.at(2).toInt()].insert(QString::fromUtf8(
            QJsonDocument(child(location, QStringLiteral("position")).toObject()).toJson(QJsonDocument::Compact)));
        images.emplace(arguments.at(0).toInt(), arguments.at(2).toInt());
    }
    EXPECT_EQ(images, (std::set<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
    // One place per tile over the cycles, the two tiles' apart.
    ASSERT_EQ(placesPerTile.size(), 2u);
    // The count is asserted first, since operator[] would quietly add an empty set for a missing
    // tile.
    EXPECT_EQ(placesPerTile[0].size(), 1u);
    EXPECT_EQ(placesPerTile[1].size(), 1u);
    EXPECT_NE(placesPerTile[0], placesPerTile[1]);

    // Read back: the stored acquisition knows its last cycle.
    peer.send(QStringLiteral("exit"));
    EXPECT_TRUE(peer.finished());
    // Closed only after the peer has ended, because its callback reads mainXvolFile().
    coordinator.close(false);
    // A separate reader opened on the path, so the values below come from the file and not from
    // the coordinator that wrote it.
    const zv::storage::AsyncXvolArchive archive(path, zv::storage::READ_ONLY);
    EXPECT_EQ(archive.index().setupMetadata().acquisitionSettings().lastKnownCycle().value(), 1);
    // Only fluorescence is counted, so other kinds of content in the archive do not matter: two
    // cycles of two tiles make 4.
    int fluorescence = 0;
    for (const zv::ImageIdentifier& image : archive.allAvailableContents())
        fluorescence += image.content.first == zv::ContentType::Fluo ? 1 : 0;
    EXPECT_EQ(fluorescence, 4);
}

} // namespace
