// The web main window on the emulated microscope, with the real page from the library's
// resources under Qt WebEngine: the objects it publishes and the names the page calls on them,
// its image dispatcher, the page's start-up calls, the route it opens at, a deletion during a
// define-focus preview, and a picture of the home page. One window serves the program; the route
// and deletion cases build short-lived windows of their own (the route is chosen in the
// constructor).

#include "../EmulatedSystem.h"
#include "../PagePicture.h"
#include "../PageRecordKeys.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/WebpanelArguments.h>
#include <webpanel/views/WebpanelMainWindow.h>
#include <webpanel/bridges/AcquisitionBridge.h>
#include <webpanel/bridges/AcquisitionStateWrapper.h>
#include <webpanel/bridges/DefineFocusBridge.h>
#include <webpanel/bridges/WebpanelSystem.h>

#include <acquisition/Api.h>
#include <zvtools/TState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/Screenshot.h>
#include <testsupport/WaitUntil.h>
#include <webpanel/QJsonSerializer.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace {

using zv::webpanel::test::ANALYSIS_KINDS;
using zv::webpanel::test::EmulatedSystem;
using zv::webpanel::views::WebpanelMainWindow;
using zv::webpanel::widgets::DefineFocusBridge;
using zv::webpanel::widgets::WebpanelSystem;

constexpr int WAIT_MS = 60000;
const QString FULL_HOME = QStringLiteral("zv/home?homePagePreference=full");

void storePreference(const std::optional<QString>& preference)
{
    QSettings settings;
    if (preference)
        settings.setValue(QLatin1String(WebpanelSystem::HOME_PAGE_PREFERENCE_KEY), *preference);
    else
        settings.remove(QLatin1String(WebpanelSystem::HOME_PAGE_PREFERENCE_KEY));
    settings.sync();
}

struct Rig
{
    Rig() : emulated(QStringList{"--zv", "ZVK2", "--fluo", "MOCK", "--stage", "MOCK"})
    {
        configured = emulated.waitReady();
        zv::setupStandardFolders(true);
        zv::registerKelvoAnalyticsMetaTypes();
        analytics = zv::kelvo_analytics::createKelvoAnalytics(emulated.system->segStorage(),
                                                              emulated.system->openedFilesCoordinator());
        storePreference(FULL_HOME);
        window = makeWindow();
        readySpy = std::make_unique<QSignalSpy>(window.get(), &WebpanelMainWindow::ready);
        homePageSpy = std::make_unique<QSignalSpy>(window.get(), &WebpanelMainWindow::homePageReady);
        window->resize(1024, 700);
        window->move(100, 100);
        window->show();
    }

    std::unique_ptr<WebpanelMainWindow> makeWindow()
    {
        return std::make_unique<WebpanelMainWindow>(
            emulated.system->morvaneInfo(), emulated.api(), emulated.system->openedFilesCoordinator(),
            emulated.system->segStorage(), emulated.system->storageImageDispatcher(), *analytics, false, 0, false);
    }

    zv::test::IsolatedSettings settings;
    EmulatedSystem emulated;
    bool configured = false;
    std::unique_ptr<zv::kelvo_analytics::IKelvoAnalytics> analytics;
    std::unique_ptr<WebpanelMainWindow> window;
    std::unique_ptr<QSignalSpy> readySpy;
    std::unique_ptr<QSignalSpy> homePageSpy;
};

/// What the page uses of one published object: its interface in the page's bridges.ts.
struct PageInterface
{
    QString name;
    std::set<QString> slotNames;
    std::set<QString> signalNames;
    std::set<QString> propertyNames;
    /// Members of another kind: nothing the test could hold against the object.
    QStringList unread;
};

/// The page's interfaces by the names of the objects they stand for: the interfaces that
/// BridgeObjects lists, a member per line with its kind (Slot, Signal or Property).
std::map<QString, PageInterface> pageInterfaces(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression opening(QStringLiteral(R"(^export interface (\w+) \{$)"));
    const QRegularExpression anyMember(QStringLiteral(R"(^  (?:readonly )?\w+\??:)"));
    const QRegularExpression member(QStringLiteral(R"(^  (?:readonly )?(\w+)\??: (Slot|Signal|Property)\b)"));
    const QRegularExpression published(QStringLiteral(R"(^  (\w+): (\w+);$)"));
    std::map<QString, PageInterface> interfaces;
    std::map<QString, QString> objects;
    QString current;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (const auto opened = opening.match(line); opened.hasMatch()) {
            current = opened.captured(1);
            interfaces[current].name = current;
        } else if (line == QLatin1String("}")) {
            current.clear();
        } else if (current == QLatin1String("BridgeObjects")) {
            if (const auto entry = published.match(line); entry.hasMatch())
                objects[entry.captured(1)] = entry.captured(2);
        } else if (const auto found = member.match(line); found.hasMatch() && !current.isEmpty()) {
            PageInterface& into = interfaces[current];
            const QString kind = found.captured(2);
            (kind == QLatin1String("Slot")     ? into.slotNames
             : kind == QLatin1String("Signal") ? into.signalNames
                                               : into.propertyNames)
                .insert(found.captured(1));
        } else if (!current.isEmpty() && anyMember.match(line).hasMatch()) {
            interfaces[current].unread.append(line.trimmed());
        }
    }
    std::map<QString, PageInterface> byObject;
    for (const auto& [object, interfaceName] : objects) {
        // An interface the file does not declare stays without a name.
        const auto declared = interfaces.find(interfaceName);
        byObject[object] = declared == interfaces.end() ? PageInterface{} : declared->second;
    }
    return byObject;
}

/// The child of that name of a property record in the page's form, or an empty object.
QJsonObject childOf(const QJsonObject& record, const QString& name)
{
    for (const QJsonValue& child : record.value(QLatin1String("value")).toArray()) {
        if (child.toObject().value(QLatin1String("name")).toString() == name)
            return child.toObject();
    }
    return {};
}

QJsonObject firstOf(const QJsonObject& list)
{
    return list.value(QLatin1String("value")).toArray().first().toObject();
}

/// The method of that name as the channel publishes it to the page: the first of the name.
std::optional<QMetaMethod> publishedMethod(const QMetaObject& meta, const QString& name)
{
    for (int i = 0; i < meta.methodCount(); ++i) {
        if (QString::fromLatin1(meta.method(i).name()) == name)
            return meta.method(i);
    }
    return std::nullopt;
}

/// The result of a script in the page, once it has come.
std::optional<QVariant> evaluate(QWebEnginePage& page, const QString& script)
{
    return zv::webpanel::test::evaluate(page, script, std::chrono::milliseconds(WAIT_MS));
}

class WebpanelMainWindowTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { rig = new Rig(); }
    static void TearDownTestSuite()
    {
        delete rig;
        rig = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(rig->configured); }

    WebpanelMainWindow& window() { return *rig->window; }
    QObject* published(const QString& name) { return window().channelHelper().registeredObjects().value(name); }

    static Rig* rig;
};

Rig* WebpanelMainWindowTest::rig = nullptr;

TEST_F(WebpanelMainWindowTest, TheChannelHoldsExactlyTheWindowsObjects)
{
    const QStringList names = window().channelHelper().registeredObjects().keys();
    const std::set<QString> actual(names.begin(), names.end());
    const std::set<QString> expected{"page",
                                     "free_navigation",
                                     "define_focus_helper",
                                     "acquisition",
                                     "acquisition_acquiring_state",
                                     "acquisition_whitelight_state",
                                     "acquisition_fluo_state",
                                     "acquisition_idle_state",
                                     "acquisition_idle_cant_acquire_state",
                                     "data_ops_api",
                                     "export_core",
                                     "kelvo_analytics_api",
                                     "backend_data_storehouse",
                                     "device_informations",
                                     "wellplate_catalogue",
                                     "offline_reconstruction",
                                     "offline_reconstruction_state",
                                     "movement_control",
                                     "storage",
                                     "system",
                                     "live_camera",
                                     "previews",
                                     "mounting_mediums"};
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(published("page"), &window());
    const struct
    {
        const char* name;
        const char* className;
    } classes[] = {{"free_navigation", "zv::webpanel::widgets::FreeNavigationBridge"},
                   {"define_focus_helper", "zv::webpanel::widgets::DefineFocusBridge"},
                   {"acquisition", "zv::webpanel::widgets::AcquisitionBridge"},
                   {"data_ops_api", "zv::webpanel::widgets::DataOpsBridge"},
                   {"export_core", "zv::webpanel::widgets::ExportBridge"},
                   {"kelvo_analytics_api", "zv::webpanel::widgets::KelvoAnalyticsBridge"},
                   {"backend_data_storehouse", "zv::webpanel::widgets::BackendDataStorehouse"},
                   {"device_informations", "zv::webpanel::widgets::DeviceInformations"},
                   {"wellplate_catalogue", "zv::webpanel::widgets::WellplateCatalogue"},
                   {"offline_reconstruction", "zv::webpanel::widgets::OfflineReconstruction"},
                   {"movement_control", "zv::webpanel::widgets::MovementControl"},
                   {"storage", "zv::webpanel::widgets::StorageBridge"},
                   {"system", "zv::webpanel::widgets::WebpanelSystem"},
                   {"live_camera", "zv::webpanel::streams::CameraServer"},
                   {"mounting_mediums", "zv::webpanel::widgets::MountingMediumEnumerator"}};
    for (const auto& c : classes) {
        SCOPED_TRACE(c.name);
        QObject* object = published(QString::fromLatin1(c.name));
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->metaObject()->className(), c.className);
    }
    // The media list is the window's child: it goes with the window.
    EXPECT_EQ(published("mounting_mediums")->parent(), &window());
}

// Every slot, signal and property of the page's interfaces is one of the published object's: a
// slot renamed on one side fails here rather than at a click.
TEST_F(WebpanelMainWindowTest, TheObjectsHaveEveryNameThePageCalls)
{
    const auto interfaces = pageInterfaces(QStringLiteral(ZV_FRONTEND_BRIDGES));
    ASSERT_TRUE(interfaces.count("storage")) << "no interfaces read from " ZV_FRONTEND_BRIDGES;
    EXPECT_TRUE(interfaces.at("storage").slotNames.count("loadFile"));
    EXPECT_TRUE(interfaces.at("storage").signalNames.count("fileLoaded"));
    for (const auto& [name, page] : interfaces) {
        SCOPED_TRACE((name + " (" + page.name + ")").toStdString());
        EXPECT_FALSE(page.name.isEmpty()) << "no interface declared";
        EXPECT_TRUE(page.unread.isEmpty())
            << "members of no kind: " << page.unread.join(QStringLiteral(" | ")).toStdString();
        QObject* object = published(name);
        ASSERT_NE(object, nullptr) << "not published";
        const QMetaObject& meta = *object->metaObject();
        for (const QString& slot : page.slotNames) {
            const auto method = publishedMethod(meta, slot);
            EXPECT_TRUE(method && method->methodType() != QMetaMethod::Signal
                        && method->access() == QMetaMethod::Public)
                << meta.className() << " has no public slot " << slot.toStdString();
        }
        for (const QString& signal : page.signalNames) {
            const auto method = publishedMethod(meta, signal);
            EXPECT_TRUE(method && method->methodType() == QMetaMethod::Signal)
                << meta.className() << " has no signal " << signal.toStdString();
        }
        for (const QString& property : page.propertyNames)
            EXPECT_GE(meta.indexOfProperty(property.toLatin1().constData()), 0)
                << meta.className() << " has no property " << property.toStdString();
    }
}

// Every name of the page's table of record keys is a child of the record of its kind as the window's
// objects give it to the page (the analyses' kinds: the analysis bridge's test), and no page file
// names a child by hand: a child renamed on one side fails here rather than as a screen that
// cannot use its record.
TEST_F(WebpanelMainWindowTest, TheRecordsHaveEveryKeyThePageUses)
{
    using zv::webpanel::test::childNames;
    const QString sources = QStringLiteral(ZV_FRONTEND_SOURCES);
    const auto key = zv::webpanel::test::pageRecordKeys(sources + QStringLiteral("/screens/setupRecords.ts"));
    ASSERT_TRUE(key.kinds.count("setup")) << "no keys read from " ZV_FRONTEND_SOURCES "/screens/setupRecords.ts";
    EXPECT_TRUE(key.unread.isEmpty()) << "lines of no form: " << key.unread.join(QStringLiteral(" | ")).toStdString();
    const auto answer = [&](const char* object, const char* slot, auto... arguments) {
        QJsonObject result;
        EXPECT_TRUE(QMetaObject::invokeMethod(published(QLatin1String(object)), slot, Qt::DirectConnection,
                                              Q_RETURN_ARG(QJsonObject, result), arguments...))
            << object << "." << slot;
        return result;
    };

    // The records the page receives: a new set-up of the set-up store, its settings, its first area
    // and that area's first fluorescence channel, the first plate of the catalogue and its
    // features, the define-focus helper's location and its well, an area's corner, the stage's
    // position, the microscope's description, its capabilities and their first fluorescence
    // filter configuration.
    const QJsonObject setup = answer("backend_data_storehouse", "newAcquisitionSetupMetadata");
    const QJsonObject settings = childOf(setup, key("setup", "settings"));
    const QJsonObject area = firstOf(childOf(settings, key("settings", "areas")));
    QJsonArray plates;
    ASSERT_TRUE(QMetaObject::invokeMethod(published(QStringLiteral("wellplate_catalogue")), "list",
                                          Qt::DirectConnection, Q_RETURN_ARG(QJsonArray, plates), Q_ARG(bool, false)));
    ASSERT_FALSE(plates.isEmpty());
    const QJsonObject location = answer("define_focus_helper", "currentLocation");
    const QJsonObject capabilities = answer("device_informations", "capabilities");
    const std::map<QString, std::vector<QJsonObject>> records{
        {"setup", {setup}},
        {"settings", {settings}},
        {"area", {area}},
        {"fluo", {firstOf(childOf(area, key("area", "fluoParameters")))}},
        {"plate", {plates.first().toObject().value(QLatin1String("wellplate")).toObject()}},
        {"plateFeatures", {plates.first().toObject().value(QLatin1String("features")).toObject()}},
        {"location", {location}},
        {"well", {childOf(location, key("location", "well")), childOf(area, key("area", "cornerMin"))}},
        {"position", {answer("movement_control", "position")}},
        {"description", {answer("device_informations", "microscopeDescription")}},
        {"capabilities", {capabilities}},
        {"fluoConfiguration", {firstOf(childOf(capabilities, key("capabilities", "fluoConfigurations")))}},
    };
    for (const auto& [kind, names] : key.kinds) {
        SCOPED_TRACE(kind.toStdString());
        const auto of = records.find(kind);
        if (of == records.end()) {
            EXPECT_TRUE(ANALYSIS_KINDS.count(kind)) << "no record of the native side for this kind";
            continue;
        }
        for (const QJsonObject& record : of->second) {
            const std::set<QString> children = childNames(record);
            ASSERT_FALSE(children.empty()) << "no children";
            for (const auto& [entry, name] : names)
                EXPECT_TRUE(children.count(name))
                    << entry.toStdString() << ": " << record.value("name").toString().toStdString() << " has no child "
                    << name.toStdString();
        }
    }
    for (const auto& [kind, unused] : records)
        EXPECT_TRUE(key.kinds.count(kind)) << kind.toStdString() << " is no kind of the table";
    for (const QString& kind : ANALYSIS_KINDS)
        EXPECT_TRUE(key.kinds.count(kind)) << kind.toStdString() << " is no kind of the table";

    // Every page file: no child named by a literal in its lookups.
    int files = 0;
    for (const QString& fault : zv::webpanel::test::childrenNamedByHand(sources, files))
        ADD_FAILURE() << fault.toStdString();
    // The page's files, not a folder that moved.
    EXPECT_GT(files, 20);
}

TEST_F(WebpanelMainWindowTest, TheImageDispatcherIsTheAcquisitionBridges)
{
    auto* acquisition = qobject_cast<zv::webpanel::widgets::AcquisitionBridge*>(published("acquisition"));
    ASSERT_NE(acquisition, nullptr);
    EXPECT_EQ(&window().imageDispatcher(), &acquisition->acquiringStateWrapper().imageDispatcher());
    EXPECT_NE(&window().imageDispatcher(), &rig->emulated.system->storageImageDispatcher());
}

TEST_F(WebpanelMainWindowTest, ThePagesStartUpCallsEmitTheWindowsSignals)
{
    ASSERT_TRUE(zv::test::waitUntil([&] { return rig->homePageSpy->count() > 0; }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_EQ(rig->readySpy->count(), 1);
    EXPECT_EQ(rig->homePageSpy->count(), 1);
    // Every further call emits again.
    auto* system = qobject_cast<WebpanelSystem*>(published("system"));
    ASSERT_NE(system, nullptr);
    system->ready();
    system->homePageReady();
    EXPECT_EQ(rig->readySpy->count(), 2);
    EXPECT_EQ(rig->homePageSpy->count(), 2);
    // Closing the window does not delete it.
    EXPECT_FALSE(window().testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(WebpanelMainWindowTest, TheWindowOpensAtTheStoredHomeRoute)
{
    const struct
    {
        std::optional<QString> stored;
        QString route;
    } cases[] = {
        {std::nullopt, "zv/select-homepage-mode"},
        {QStringLiteral("zv/home?homePagePreference=light"), "zv/home?homePagePreference=light"},
        {QStringLiteral("zv/unknown-screen"), "zv/select-homepage-mode"},
        {QStringLiteral("zvk1/home?homePagePreference=full"), "zv/home?homePagePreference=full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(none)")).toStdString());
        storePreference(c.stored);
        zv::test::LogCapture log;
        auto opened = rig->makeWindow();
        EXPECT_EQ(opened->page()->requestedUrl(), QUrl(zv::webpanel::frontendBaseUrl() + c.route));
        EXPECT_TRUE(log.contains("Opening Kelvo at page " + c.route.toStdString(), spdlog::level::info));
        EXPECT_TRUE(log.contains("BE and FE branches are different: candidate/2.2.1 / 2.2.1", spdlog::level::warn));
    }
    storePreference(FULL_HOME);
}

TEST_F(WebpanelMainWindowTest, DeletingTheWindowDuringAFocusPreviewIsClean)
{
    auto doomed = rig->makeWindow();
    QPointer<DefineFocusBridge> defineFocus =
        qobject_cast<DefineFocusBridge*>(doomed->channelHelper().registeredObjects().value("define_focus_helper"));
    ASSERT_TRUE(defineFocus);
    // A plate of the catalogue and an area of four wells: the preview has locations to visit.
    const auto& catalogue = rig->emulated.api().wellplateCatalogue();
    ASSERT_NE(catalogue.begin(), catalogue.end());
    defineFocus->wellplateLoaded(QString::fromStdString(boost::uuids::to_string(catalogue.begin()->first)));
    const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
        "Area", zv::acquisition::GridScan(), 1, zv::FluoParametersList(), zv::WellAddress(0, 0, ""),
        zv::WellAddress(1, 1, ""), zv::acquisition::ParametrizedArea::UserAnnotations()));
    defineFocus->setParametrizedAreas(zv::webpanel::propertyToQJson(areas));
    ASSERT_GT(defineFocus->totalLocationsToDo(), 0u);

    bool finished = false;
    QObject::connect(defineFocus.data(), &DefineFocusBridge::whiteLightPreviewFinished, defineFocus.data(),
                     [&] { finished = true; });
    zv::test::LogCapture log;
    defineFocus->startWhiteLightPreview();
    // Queued after the preview's own start: it runs in the preview's first wait, on this thread.
    bool deletedWhileRunning = false;
    QTimer::singleShot(0, [&] {
        deletedWhileRunning = defineFocus && defineFocus->whiteLightPreviewRunning();
        doomed.reset();
    });
    ASSERT_TRUE(zv::test::waitUntil([&] { return !doomed; }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_TRUE(deletedWhileRunning);
    ASSERT_TRUE(zv::test::waitUntil([&] { return finished && !defineFocus; }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_TRUE(log.contains("White light preview started", spdlog::level::info));
    EXPECT_TRUE(log.contains("White light preview finished", spdlog::level::info));
    EXPECT_TRUE(log.contains("the window's members go once it has ended", spdlog::level::info));
}

TEST_F(WebpanelMainWindowTest, TheHomeRouteLooksAsBefore)
{
    ASSERT_TRUE(zv::test::waitUntil([&] { return rig->homePageSpy->count() > 0; }, std::chrono::milliseconds(WAIT_MS)));
    ASSERT_TRUE(zv::test::waitUntil(
        [&] {
            const auto laidOut = evaluate(*window().page(), "document.querySelectorAll('.home-group').length === 3");
            return laidOut && laidOut->toBool();
        },
        std::chrono::milliseconds(WAIT_MS)));
    const QImage picture =
        zv::webpanel::test::paintedPicture(window(), *window().page(), std::chrono::milliseconds(WAIT_MS));
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(zv::test::matchesScreenshot(picture, ZV_WEBPANEL_SCREENSHOTS "/main_window_home.png"));
}

} // namespace
