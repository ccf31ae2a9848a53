// Selecting installed protocols: the workstation's code pages, unsupported protocols, the link
// between a child protocol and its parent (and the parent result handed to each strategy), the
// environment of the protocol's processes and its library list, and the forwarding of the
// segmentation steps to the strategy the selection created.

#include "EngineFixture.h"
#include "impl/FluoSegmentation.h"
#include "impl/IMipSegmentation.h"

#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/testing/EngineAnswers.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ProtocolInfo.h>
#include <kelvo_analytics/protocols/ProtocolInstallDb.h>
#include <kelvo_analytics/protocols/Requirement.h>

#include <data_ops/testing/SegBuilder.h>
#include <definitions/sarnik/zv_paths.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/OtherUser.h>
#include <testsupport/ScopedUmask.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>

#include <boost/filesystem/operations.hpp>

#include <sqlite3.h>

#include <fstream>
#include <functional>

#include <unistd.h>

namespace zv::kelvo_analytics::engine_testing {
namespace {

namespace fs = boost::filesystem;
using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;

// The tests find install records by these identifiers, and a package names its parent by repeating
// the parent's identifier in its own specification. One installation therefore links up correctly
// only if both places use the same constant.
const std::string PARENT = "0b7e3c1a-2f4d-4e6a-9c8b-1d2e3f4a5b6c";
const std::string CHILD = "1c8f4d2b-3a5e-4f7b-8d9c-2e3f4a5b6c7d";
const std::string GRANDCHILD = "2d9a5e3c-4b6f-4a8c-9e0d-3f4a5b6c7d8e";
const std::string FLUO = "3e0b6f4d-5c7a-4b9d-8f1e-4a5b6c7d8e9f";
const auto UTF8_MESSAGE = QString("Cannot start segmentation: UTF-8 encoding detected");

// Puts three chosen code page numbers in place of what the workstation reports. The engine takes
// it through a unique pointer, so each table row hands over a fresh instance.
class FixedCodePages : public ICodePageSource
{
public:
    explicit FixedCodePages(std::array<int, 3> pages) : m_pages(pages) {}
    std::array<int, 3> codePages() const override { return m_pages; }

private:
    std::array<int, 3> m_pages;
};

/// What the engine handed to its strategies and what they were asked.
struct Recorded
{
    // Guards the recorded calls and the values that the strategy factories store. It is not
    // recursive, so code that already holds it must not call add.
    std::mutex mutex;
    std::vector<std::string> calls;
    // The outer optional tells whether a MIP strategy was created at all, the inner one whether it
    // was given a parent result. Created without a parent leaves a filled outer value around an
    // empty inner one. The fluorescence field below works the same way.
    std::optional<std::optional<storage::ResultId>> mipParent;
    // Has one level only, so empty means either that no MIP strategy was created or that one was
    // created without a child protocol.
    std::optional<std::string> mipChild;
    std::optional<std::optional<storage::ResultId>> fluoParent;
    // Read afresh at each run, so a test can make one run fail and the next succeed on the same
    // strategy object.
    bool runSucceeds = true;
    void add(const std::string& call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
};

/// A MIP strategy that answers each step at once and records it.
class RecordingMip : public IMipSegmentation
{
public:
    // Keeps references only: the engine's events and the recording must both outlive the strategy.
    RecordingMip(KelvoAnalyticsEvents& events, Recorded& recorded) : m_events(events), m_recorded(recorded) {}
    void createClusters(const LocationList&, std::uint64_t, std::uint64_t, std::uint64_t,
                        const std::optional<protocols::ProtocolRunParameter>&) override
    {
        m_recorded.add("createClusters");
        // The success signal with the single cluster 1 is emitted before the call returns, so a
        // test can go to the next step without waiting for a worker.
        emit m_events.clustersCreated(true, QString(), {ClusterId(1)}, QJsonObject());
    }
    std::uint64_t getClusterSize(ClusterId) override
    {
        m_recorded.add("getClusterSize");
        return 5;
    }
    std::vector<std::pair<QImage, annotations::Annotations>> loadClusterRepresentatives(ClusterId) override
    {
        m_recorded.add("loadClusterRepresentatives");
        return {};
    }
    void computeInitialPreviews(const std::vector<ClusterId>&) override
    {
        m_recorded.add("computeInitialPreviews");
        emit m_events.initialPreviewsFinished(true, QString());
    }
    void refinePreview(ClusterId, const std::vector<ClusterParameterIndex>&) override
    {
        m_recorded.add("refinePreview");
        emit m_events.refinePreviewFinished(true, QString());
    }
    bool computePreview(ClusterId cluster, ClusterParameterIndex parameter, PreviewProgress&&) override
    {
        m_recorded.add("computePreview");
        emit m_events.previewComputed(true, QString(), cluster, parameter, {});
        // The engine passes this true on to its caller, which lets a test tell a forwarded preview
        // from one refused because no strategy exists.
        return true;
    }
    bool runSegmentation(const std::string& name, const std::vector<std::pair<ClusterId, ClusterParameterIndex>>&,
                         const IKelvoAnalytics::FluoPopulations&) override
    {
        // The run's name is part of the entry, so that two runs in one test can be told apart in
        // the recorded order.
        m_recorded.add("runSegmentation " + name);
        const bool succeeds = m_recorded.runSucceeds;
        // The signal and the return value carry the same outcome. A successful run reports result
        // 1, a failed one reports -1 as its result number.
        emit m_events.segmentationFinished(succeeds, QString(), succeeds ? 1 : -1, std::nullopt);
        return succeeds;
    }

private:
    KelvoAnalyticsEvents& m_events;
    Recorded& m_recorded;
};

/// The engine with a recording MIP strategy; the fluorescence segmentation is the real one.
class RecordingEngine : public KelvoAnalytics_P
{
public:
    RecordingEngine(storage::RecordStore& store, storage::OpenedFilesCoordinator& files, Recorded& recorded)
        : KelvoAnalytics_P(store, files), m_recorded(recorded)
    {
    }

protected:
    std::unique_ptr<IMipSegmentation> createMipStrategy(const protocols::InstallInfo&,
                                                        const std::optional<protocols::InstallInfo>& child,
                                                        const std::optional<storage::ResultId>& parent) override
    {
        // The lock is held while the strategy is built. That works because the RecordingMip
        // constructor only stores its references; if it recorded a call, it would wait for this
        // same mutex forever.
        std::lock_guard lock(m_recorded.mutex);
        m_recorded.mipParent = parent;
        // Only the identifier is kept, which is enough to tell which child the engine linked to
        // the selected parent.
        m_recorded.mipChild = child ? std::optional<std::string>(child->uuid().value()) : std::nullopt;
        return std::make_unique<RecordingMip>(events(), m_recorded);
    }
    std::unique_ptr<FluoSegmentation> createFluoStrategy(const std::optional<storage::ResultId>& parent) override
    {
        {
            // The inner block releases the mutex before the real fluorescence strategy is built,
            // so that construction never runs under the recording's lock.
            std::lock_guard lock(m_recorded.mutex);
            m_recorded.fluoParent = parent;
        }
        return KelvoAnalytics_P::createFluoStrategy(parent);
    }

private:
    Recorded& m_recorded;
};

// A file that cannot be opened gives an empty string, just like an empty file. Callers should
// therefore compare with text that is not empty, as the tests here do.
std::string readText(const fs::path& path)
{
    std::ifstream stream(path.string());
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

class ProtocolSelectionTest : public EngineTest
{
protected:
    // The engine is replaced in the constructor's body because it keeps a reference to m_recorded,
    // which is constructed by then.
    ProtocolSelectionTest() { useEngine(std::make_unique<RecordingEngine>(m_store, m_coordinator, m_recorded)); }

    /// Installs the packages (with the library archives given) and returns the record of uuid.
    protocols::InstallInfo installed(const std::string& uuid) const
    {
        // The first record with this identifier wins. When two versions of one protocol are
        // installed, the one returned depends on the order of the engine's records.
        for (const auto& info : m_engine->installedProtocols())
            if (info.uuid().value() == uuid)
                return info;
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // only noted and the first record is returned. That fallback needs at least one installed
        // protocol.
        ADD_FAILURE() << "not installed: " << uuid;
        return *m_engine->installedProtocols().begin();
    }
    // Takes the archives by value and adds the packages to that copy, so a caller can pass the
    // same set of libraries to several installs.
    void installAll(const std::vector<PackageSpec>& specs, testing::PackageFiles libraries = {})
    {
        // The major version is part of the file name, so two versions of one protocol stay
        // separate entries: major 2 gives a name ending in "_2-0_test.ka". The minor version in
        // the name is fixed at 0.
        for (const auto& spec : specs)
            libraries[spec.uuid + "_" + std::to_string(spec.major) + "-0_test.ka"] = packageBytes(spec);
        const auto [success, message, count] = install(module("module.zip", libraries));
        // A failed assertion leaves only this helper, and the calling test carries on. The count
        // checked next covers the protocol packages, not the library archives in the same module.
        ASSERT_TRUE(success);
        ASSERT_EQ(count, static_cast<int>(specs.size()));
    }
    /// A .seg with results 1 to 7, 7 continuing 3, open in the record store.
    void openSegWithChain()
    {
        m_store.openSegmentation(fs::path((m_dir / "chain.seg").string()));
        data_ops::testing::SegBuilder builder(m_store.getCurrentSegmentation());
        // Holds the third result's identifier until the seventh is added. The others get no
        // parent, so result 6 is its own root while the root of 7 is 3. The tests address the
        // results by these numbers, which relies on the file starting out empty.
        std::optional<storage::ResultId> three;
        for (int i = 1; i <= 7; ++i) {
            const auto id = builder.addResult("result " + std::to_string(i), i == 7 ? three : std::nullopt);
            if (i == 3)
                three = id;
        }
        builder.commit();
    }
    // Gives the success flag and message of the newest answer and drops its details. The text "no
    // answer" keeps a missing answer apart from a refusal with an empty message, which several
    // tests expect.
    std::tuple<bool, QString> lastSelection() const
    {
        const auto all = selections();
        if (all.empty())
            return {false, "no answer"};
        return {std::get<0>(all.back()), std::get<1>(all.back())};
    }

    Recorded m_recorded;
    const PackageSpec m_parent{.uuid = PARENT, .name = "Parent"};
    // The parent is given by name, identifier and major version; the messages about a missing or
    // required parent show that version as "v1".
    const PackageSpec m_child{.uuid = CHILD, .name = "Child", .parent = std::make_tuple("Parent", PARENT, 1)};
};

TEST_F(ProtocolSelectionTest, TheUtf8CodePageRefusesEverySelection)
{
    struct Case
    {
        std::array<int, 3> pages;
        bool supported;
    };
    // The value 65001 refuses the selection in whichever of the three positions it stands. Three
    // zeros are accepted, so an unset code page does not count as UTF-8.
    const std::vector<Case> cases = {{{65001, 0, 0}, false},
                                     {{1252, 10000, 65001}, false},
                                     {{1252, 65001, 437}, false},
                                     {{1252, 10000, 437}, true},
                                     {{0, 0, 0}, true}};
    installAll({m_parent});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages[0]);
        m_engine->setCodePageSource(std::make_unique<FixedCodePages>(c.pages));
        EXPECT_EQ(m_engine->codePagesSupported(), c.supported);
        zv::test::LogCapture log;
        EXPECT_EQ(m_engine->selectProtocol(installed(PARENT), std::nullopt), c.supported);
        EXPECT_EQ(lastSelection(), std::make_tuple(c.supported, c.supported ? QString() : UTF8_MESSAGE));
        // The refused rows come first, while nothing has been selected yet, so a null pointer here
        // cannot be confused with a selection left over from an accepted row.
        EXPECT_EQ(m_engine->selectedProtocol() != nullptr, c.supported);
        // Expected for the refused rows as well: the engine logs which protocol was asked for even
        // when the code pages then turn it down. This line in a log is no proof of success.
        EXPECT_TRUE(log.contains("Protocol selected: 'Parent', version 1.0", spdlog::level::info));
    }
    // This platform has no code-page registry.
    m_engine->setCodePageSource(nullptr);
    EXPECT_TRUE(m_engine->codePagesSupported());
}

TEST_F(ProtocolSelectionTest, AProtocolOfANewerApiIsUnsupported)
{
    installAll({m_parent});
    // A package of API 8 cannot be installed: its record is written as a later version would.
    auto info = installed(PARENT);
    // The package is built as a valid one of API 7 and only the version number is then replaced,
    // so nothing else in it can be the cause of the refusal.
    auto files = packageFiles({.uuid = PARENT, .name = "Parent", .api = 7});
    QJsonObject metadata = QJsonDocument::fromJson(files.at("metadata.json")).object();
    metadata["api_version"] = 8;
    files["metadata.json"] = QJsonDocument(metadata).toJson();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine opens it. The record was fetched before the rewrite, so the refusal
    // shows that a selection reads the API version from the package itself.
    std::ofstream(info.path().value().string(), std::ios::binary | std::ios::trunc)
        << testing::zipBytes(files).toStdString();
    zv::test::LogCapture log;
    EXPECT_FALSE(m_engine->selectProtocol(info, std::nullopt));
    EXPECT_EQ(lastSelection(),
              std::make_tuple(false, QString("Unsupported protocol: this protocol is designed for a more recent "
                                             "version of Kelvo.")));
    EXPECT_TRUE(log.contains("Unsupported protocol: Parent API:8 bindings:", spdlog::level::err));
    EXPECT_EQ(m_engine->selectedProtocol(), nullptr);
}

TEST_F(ProtocolSelectionTest, AChildWithoutParentResultSelectsItsParent)
{
    installAll({m_parent, m_child});
    zv::test::LogCapture log;
    EXPECT_TRUE(m_engine->selectProtocol(installed(CHILD), std::nullopt));
    const auto answers = selections();
    // Two protocols are involved but only one answer may arrive, and it describes the parent.
    // Whoever listens sees the parent as the selected protocol.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(std::get<0>(answers[0]));
    EXPECT_EQ(std::get<2>(answers[0]).value("protocol_uuid").toString().toStdString(), PARENT);
    ASSERT_NE(m_engine->selectedProtocol(), nullptr);
    EXPECT_EQ(m_engine->selectedProtocol()->installInfo().installInfo().uuid().value(), PARENT);
    // The child that was asked for is not lost: it is handed to the parent's strategy when that is
    // created.
    EXPECT_EQ(m_recorded.mipChild, CHILD);
    EXPECT_TRUE(log.contains("Protocol Child v1.0 requires parent protocol Parent v1 to be run first"));
    EXPECT_TRUE(log.contains("Found installed parent protocol: Parent v1.0"));
    EXPECT_EQ(log.matching("Protocol selected: ").size(), 1u);
}

TEST_F(ProtocolSelectionTest, ThreeLinkedProtocolsAreRefused)
{
    const PackageSpec grandchild{
        .uuid = GRANDCHILD, .name = "Grandchild", .parent = std::make_tuple("Child", CHILD, 1)};
    installAll({m_parent, m_child, grandchild});
    zv::test::LogCapture log;
    // Without a result to continue, the grandchild needs Child to run first, and Child in turn
    // needs Parent. The engine follows one such link and refuses at the second.
    EXPECT_FALSE(m_engine->selectProtocol(installed(GRANDCHILD), std::nullopt));
    ASSERT_EQ(selections().size(), 1u);
    // The reason goes to the log only; the answer carries an empty message. The refusals for a
    // missing parent and for a cyclic chain behave the same way.
    EXPECT_EQ(lastSelection(), std::make_tuple(false, QString()));
    EXPECT_TRUE(log.contains("Linking more than two protocols is not supported for now", spdlog::level::err));
    EXPECT_EQ(m_engine->selectedProtocol(), nullptr);
}

TEST_F(ProtocolSelectionTest, AFluorescencePreviewWithoutAFluorescenceProtocolAnswersFailure)
{
    installAll({m_parent});
    testing::EngineAnswers answers(m_engine->events());
    // The order matters, because a selection lasts into the next round: first nothing is selected,
    // then a MIP protocol, which has no fluorescence strategy either.
    for (const bool mipSelected : {false, true}) {
        SCOPED_TRACE(mipSelected);
        if (mipSelected) {
            ASSERT_TRUE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
            ASSERT_NE(m_engine->mipSegmentation(), nullptr);
        }
        zv::test::LogCapture log;
        m_engine->computeFluoPreview(LocationList(), storage::CycleRange{0, 0, 1}, FluoChannel::GFP, 64);
        const auto previews = answers.fluoPreviews();
        // The answers are gathered across both rounds, so there is one after the first and two
        // after the second. The newest is the one to check.
        ASSERT_EQ(previews.size(), mipSelected ? 2u : 1u);
        const auto& preview = previews.back();
        // Even a preview that could not start must be answered, with no images and a threshold of
        // 0, so that a caller waiting for the signal is released.
        EXPECT_EQ(std::make_tuple(preview.success, preview.message, preview.images, preview.threshold),
                  std::make_tuple(false, QString(), QJsonArray(), 0));
        EXPECT_TRUE(log.contains(" Could not run the segmentation: no protocol selected", spdlog::level::err));
        EXPECT_TRUE(log.contains(" Fluo preview started", spdlog::level::info));
        EXPECT_TRUE(log.contains(" Fluo preview finished", spdlog::level::info));
    }
}

TEST_F(ProtocolSelectionTest, AMissingParentIsRefused)
{
    // The install succeeds although the parent is absent: the link is checked when the child is
    // selected, not when it is installed.
    installAll({m_child});
    zv::test::LogCapture log;
    EXPECT_FALSE(m_engine->selectProtocol(installed(CHILD), std::nullopt));
    EXPECT_EQ(lastSelection(), std::make_tuple(false, QString()));
    EXPECT_TRUE(log.contains("Protocol Child requires protocol Parent v1", spdlog::level::err));
}

TEST_F(ProtocolSelectionTest, TheRootResultGoesToTheFluorescenceSegmentationAndTheGivenOneToTheMipStrategy)
{
    const PackageSpec fluo{
        .uuid = FLUO, .name = "Fluo", .api = 6, .type = 1, .parent = std::make_tuple("Parent", PARENT, 1)};
    installAll({m_parent, m_child, fluo}, {{std::string("libs/python-") + PROTOCOL_PYTHON + "-win64.whl",
                                            libraryBytes({{"lib/marker.txt", "3.11"}})}});
    openSegWithChain();
    zv::test::LogCapture log;
    // Result 7 continues result 3, so the chain ends at root 3. The engine reports 3 as its parent
    // result, while the MIP strategy receives 7, the result that was passed in.
    EXPECT_TRUE(m_engine->selectProtocol(installed(CHILD), storage::ResultId(7)));
    EXPECT_TRUE(log.contains("Protocol Child v1.0 has root parent which was already run, result ID: 3"));
    EXPECT_EQ(m_engine->parentResult(), storage::ResultId(3));
    EXPECT_EQ(m_recorded.mipParent, std::optional<storage::ResultId>(storage::ResultId(7)));
    EXPECT_NE(m_engine->mipSegmentation(), nullptr);
    EXPECT_EQ(m_engine->fluoSegmentation(), nullptr);
    EXPECT_TRUE(log.contains("parent result=3"));

    // The same result 7 now reaches the fluorescence strategy as 3. The second selection also
    // drops the MIP strategy of the first, so at most one of the two exists at a time here.
    EXPECT_TRUE(m_engine->selectProtocol(installed(FLUO), storage::ResultId(7)));
    EXPECT_EQ(m_recorded.fluoParent, std::optional<storage::ResultId>(storage::ResultId(3)));
    EXPECT_EQ(m_engine->mipSegmentation(), nullptr);
    EXPECT_NE(m_engine->fluoSegmentation(), nullptr);

    // A fluorescence protocol has no clusters.
    log.clear();
    m_engine->createClusters(LocationList(), 0, 1, 1, std::nullopt);
    EXPECT_TRUE(log.contains("Could not create clusters: no protocol selected", spdlog::level::err));
    // The preview step belongs to the MIP strategy, so it returns false while a fluorescence
    // protocol is selected.
    EXPECT_FALSE(m_engine->computePreview(ClusterId(1), ClusterParameterIndex(0), {}));
    m_store.closeCurrentSegmentation();
}

TEST_F(ProtocolSelectionTest, TheProtocolOfAResultAndTheOneThatContinuesItAreFoundAmongTheInstalledOnes)
{
    const PackageSpec fluo{
        .uuid = FLUO, .name = "Fluo", .api = 6, .type = 1, .parent = std::make_tuple("Parent", PARENT, 1)};
    // Shares its identifier with the other child and differs in the major version, so the search
    // below has to choose between versions 1 and 2 of one protocol.
    const PackageSpec newerChild{
        .uuid = CHILD, .name = "Child", .major = 2, .parent = std::make_tuple("Parent", PARENT, 1)};
    installAll({m_parent, m_child, newerChild, fluo}, {{std::string("libs/python-") + PROTOCOL_PYTHON + "-win64.whl",
                                                        libraryBytes({{"lib/marker.txt", "3.11"}})}});
    zv::test::LogCapture log;
    // With no segmentation file open there is no result to look up. Both searches give an empty
    // value and a log line at info level instead of failing.
    EXPECT_FALSE(m_engine->findProtocol(storage::ResultId(1)));
    EXPECT_FALSE(m_engine->findChildProtocol(storage::ResultId(1), ProtocolType::MIP));
    EXPECT_TRUE(log.contains("No segmentation opened.", spdlog::level::info));

    m_store.openSegmentation(fs::path((m_dir / "protocols.seg").string()));
    storage::ResultId result;
    {
        // The block ends the write transaction before the searches read the file. The stored
        // identifier and major version are what connect the result to an installed protocol.
        auto write = m_store.getCurrentSegmentation().writeTransaction();
        storage::ResultEntry::Protocol protocol;
        protocol.uuid = installed(PARENT).boostUuid();
        protocol.name = "Parent";
        protocol.versionMajor = storage::ProtocolVersion(1);
        result = write->addResult("parent run", protocol, storage::CycleRange{0, 1, 1}, std::nullopt, std::nullopt).id;
        ASSERT_TRUE(write->commit());
    }
    const auto found = m_engine->findProtocol(result);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uuid().value(), PARENT);
    const auto child = m_engine->findChildProtocol(result, ProtocolType::MIP);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->uuid().value(), CHILD);
    // Both versions of the child name the same parent, and the search returns the newer one.
    EXPECT_EQ(child->fullVersion().major(), 2);
    // The fluorescence child needs fluorescence images in the .seg file.
    log.clear();
    EXPECT_FALSE(m_engine->findChildProtocol(result, ProtocolType::Fluo));
    EXPECT_TRUE(log.contains("Current seg file doesn't have any fluo images.", spdlog::level::info));
    m_store.closeCurrentSegmentation();
}

TEST_F(ProtocolSelectionTest, ACyclicParentChainFails)
{
    openSegWithChain();
    // The path is copied while the file is still open, because it is needed after closing, both
    // for the direct database edit and for opening the file again.
    const auto path = m_store.getCurrentSegmentationPath();
    m_store.closeCurrentSegmentation();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.string().c_str(), &db), SQLITE_OK);
    // Makes result 3 continue result 7, which already continues 3, so following the parents from 7
    // never reaches a root. The store is closed during the edit and reads the changed rows when it
    // opens the file again.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE segmentation_result SET parent_id = 7 WHERE id = 3", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    m_store.openSegmentation(path);
    // Result 6 has no parent and is its own root. A cycle elsewhere in the file does not disturb
    // it.
    EXPECT_EQ(findRootResult(m_store, storage::ResultId(6)), storage::ResultId(6));
    // The search gives up with an error once the chain grows too long, so a cycle cannot keep it
    // running forever.
    zv::test::expectThrowWithMessage<zv::RuntimeError>([&] { findRootResult(m_store, storage::ResultId(7)); },
                                                       "Result parent chain is too long");
    installAll({m_parent, m_child});
    // The engine turns that error into an ordinary refusal: the exception does not reach the
    // caller, and nothing stays selected.
    EXPECT_FALSE(m_engine->selectProtocol(installed(CHILD), storage::ResultId(7)));
    EXPECT_EQ(lastSelection(), std::make_tuple(false, QString()));
    EXPECT_EQ(m_engine->selectedProtocol(), nullptr);
    m_store.closeCurrentSegmentation();
}

TEST_F(ProtocolSelectionTest, JavaKitsSetTheJavaHomeAndOtherPackagesExtendTheSearchPath)
{
    // Two Java kits are required and 17 sets the home. It is both the last one listed and the
    // higher version, so this test does not show which of the two decides.
    const PackageSpec spec{.uuid = PARENT, .name = "Parent", .binaryRequirements = {"jdk==11", "tool==1.0", "jdk==17"}};
    installAll({spec}, {{"libs/jdk-11-win64.whl", libraryBytes({{"release", "11"}})},
                        {"libs/jdk-17-win64.whl", libraryBytes({{"release", "17"}})},
                        {"libs/tool-1.0-win64.whl", libraryBytes({{"tool.txt", "tool"}})}});
    EXPECT_TRUE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
    const auto& environment = m_engine->protocolEnvironment();
    const QString jdk = QString::fromStdString((publicDir() / "bin" / "jdk" / "17").string());
    EXPECT_EQ(environment.at("JAVA_HOME"), jdk);
    EXPECT_EQ(environment.at("JDK_HOME"), jdk);
    // The tool's folder is added after the process's own search path, and neither Java kit appears
    // in it; those are reachable through the two home variables only.
    EXPECT_EQ(environment.at("PATH"), qEnvironmentVariable("PATH") + ":"
                                          + QString::fromStdString((publicDir() / "bin" / "tool" / "1.0").string()));
    // The Java home stays for a later protocol without a kit; the search path is rebuilt.
    installAll({PackageSpec{.uuid = CHILD, .name = "Other"}});
    EXPECT_TRUE(m_engine->selectProtocol(installed(CHILD), std::nullopt));
    EXPECT_EQ(m_engine->protocolEnvironment().at("JAVA_HOME"), jdk);
    // The path starts again from the process's own value at each selection. The tool folder of the
    // earlier protocol is gone, so folders do not pile up over a session.
    EXPECT_EQ(m_engine->protocolEnvironment().at("PATH"), qEnvironmentVariable("PATH"));
}

TEST_F(ProtocolSelectionTest, WithoutRequirementsOnlyTheStandardFoldersAreListed)
{
    installAll({m_parent});
    zv::test::LogCapture log;
    EXPECT_TRUE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
    EXPECT_TRUE(log.contains("No requirements found, using standard modules only", spdlog::level::warn));
    // The list holds one folder per line, each line ended by a newline, with the pyapi folder
    // ahead of the program folder. The order is part of what is compared.
    EXPECT_EQ(readText(m_engine->libraryListPath()),
              (getBinFolderPath() / "pyapi").string() + "\n" + getBinFolderPath().string() + "\n");
}

TEST_F(ProtocolSelectionTest, ALibraryThatDoesNotImportAnswersTheMissingLibraryText)
{
    // Installed without the metadata a Python library carries: it cannot be imported.
    const PackageSpec spec{.uuid = PARENT, .name = "Parent", .api = 5, .pythonRequirements = {"absentlib==1.0"}};
    installAll({spec}, {{std::string("libs/python-") + PROTOCOL_PYTHON + "-win64.whl",
                         libraryBytes({{"lib/marker.txt", "3.11"}})},
                        {"libs/absentlib-1.0-py311-win64.whl", libraryBytes({{"absentlib/__init__.py", ""}})}});
    EXPECT_FALSE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
    EXPECT_EQ(lastSelection(), std::make_tuple(false, QString(protocols::MISSING_LIBRARY_MESSAGE)));
    EXPECT_EQ(m_engine->selectedProtocol(), nullptr);
    // Its folder gone, the library list refuses it with the same text.
    fs::remove_all(publicDir() / "libs");
    // The first refusal came from the import, this one from the absent folder. The user reads the
    // same text in both cases.
    EXPECT_FALSE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
    EXPECT_EQ(lastSelection(), std::make_tuple(false, QString(protocols::MISSING_LIBRARY_MESSAGE)));
}

// The package and the libraries a protocol runs lie in the folder every user shares: whatever on
// their way another user could have changed or swapped refuses the selection, and nothing starts.
TEST_F(ProtocolSelectionTest, WhatAProtocolRunsFromTheSharedFolderMustBeUnchangeableByOthers)
{
    // Giving files to another user and back to user 0 takes root rights, so the cases that change
    // ownership expect the test to run as root.
    constexpr uid_t otherUser = 4001;
    const PackageSpec spec{.uuid = PARENT, .name = "Parent", .binaryRequirements = {"tool==1.0"}};
    installAll({spec}, {{"libs/tool-1.0-win64.whl", libraryBytes({{"tool.txt", "tool"}})}});
    const fs::path tool = publicDir() / "bin" / "tool";
    const fs::path library = tool / "1.0";
    const fs::path package = installed(PARENT).path().value();
    // The last case loosens the analytics folder and expects the package to be refused for it,
    // which holds only if the package lies directly in that folder.
    ASSERT_EQ(package.parent_path(), analyticsDir());
    const auto mode = [](const fs::path& p, fs::perms perms) { fs::permissions(p, perms); };
    // Equals mode 0755. Adding group write makes it 0775, which is already enough for a refusal.
    const fs::perms plain = fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe;
    const QString libraryMessage =
        "Cannot start segmentation: an installed library could have been changed by another user";
    const std::string renameable = " is writable by others than its owner without the sticky bit";
    // Each case makes one change and can undo it. The message is what the user is told and the
    // logged text names the exact path and cause; for a package the user's message is empty.
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> restore;
        QString message;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"library folder writable by its group", [&] { mode(library, plain | fs::group_write); },
         [&] { mode(library, plain); }, libraryMessage, "Refused library: " + library.string() + renameable},
        {"library folder of another user", [&] { ASSERT_EQ(::chown(tool.c_str(), otherUser, otherUser), 0); },
         [&] { ASSERT_EQ(::chown(tool.c_str(), 0, 0), 0); }, libraryMessage,
         "Refused library: " + tool.string() + " belongs to another user"},
        {"a link on the way to the library",
         [&] {
             // The link leads to the very same files, so only the link itself can be the reason
             // for the refusal. Together with the case before it, this shows that the folders
             // above the library are checked too.
             fs::rename(tool, publicDir() / "bin" / "real");
             fs::create_symlink(publicDir() / "bin" / "real", tool);
         },
         [&] {
             fs::remove(tool);
             fs::rename(publicDir() / "bin" / "real", tool);
         },
         libraryMessage, "Refused library: " + tool.string() + " is a symbolic link"},
        {"package of another user", [&] { ASSERT_EQ(::chown(package.c_str(), otherUser, otherUser), 0); },
         [&] { ASSERT_EQ(::chown(package.c_str(), 0, 0), 0); }, QString(),
         "Refused protocol package: " + package.string() + " belongs to another user"},
        {"analytics folder writable by its group", [&] { mode(analyticsDir(), plain | fs::group_write); },
         [&] { mode(analyticsDir(), plain); }, QString(),
         "Refused protocol package: " + package.string() + " can be renamed by other users: " + analyticsDir().string()
             + renameable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        zv::test::LogCapture log;
        EXPECT_FALSE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
        EXPECT_EQ(lastSelection(), std::make_tuple(false, c.message));
        EXPECT_TRUE(log.contains(c.logged, spdlog::level::err)) << c.logged;
        EXPECT_EQ(m_engine->selectedProtocol(), nullptr);
        // Undoing the change gives the next case an acceptable installation to start from.
        // Otherwise an earlier fault could cause a later refusal and hide what that case is meant
        // to show.
        c.restore();
    }
    // Accepted once everything is restored, which shows that the refusals above came from the
    // arranged changes and not from the installation itself.
    EXPECT_TRUE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
}

// What a module install makes in the folder every user shares is for its owner alone to change,
// whatever the umask: folders 0755, files 0644. The selection, which refuses whatever others could
// have changed, then takes what was just installed. (Under umask 002 or 000 the library folders
// were made writable by the group or by everyone, and the protocol could never run.)
TEST_F(ProtocolSelectionTest, WhatAModuleInstallsUnderAnyUmaskCanBeSelected)
{
    const PackageSpec spec{.uuid = PARENT, .name = "Parent", .binaryRequirements = {"tool==1.0"}};
    // The nested folders matter: share and share/deep come from unpacking the library, and they
    // need the right mode as much as the library's top folder.
    const testing::PackageFiles libraries = {
        {"libs/tool-1.0-win64.whl", libraryBytes({{"tool.txt", "tool"}, {"share/deep/data.txt", "data"}})}};
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{077}}) {
        // The mask is printed in decimal, so 077 appears as "umask 63" in a failure.
        SCOPED_TRACE("umask " + std::to_string(mask));
        // Both folders are removed so that the install creates them again under the current mask.
        // A folder left from the previous round would keep its old mode and prove nothing.
        fs::remove_all(publicDir() / "bin");
        fs::remove_all(analyticsDir());
        {
            // The mask applies to the whole process, so it is limited to the install and put back
            // at the end of the block.
            const zv::test::ScopedUmask umask(mask);
            installAll({spec}, libraries);
        }
        std::vector<fs::path> made = {analyticsDir()};
        for (fs::recursive_directory_iterator it(publicDir() / "bin"), end; it != end; ++it)
            made.push_back(it->path());
        for (fs::directory_iterator it(analyticsDir()), end; it != end; ++it)
            made.push_back(it->path());
        // The walk finds tool, 1.0, tool.txt, share, share/deep and data.txt, then the package and
        // protocols.json, besides the analytics folder itself. The lower bound keeps the mode
        // check from passing on a nearly empty list.
        ASSERT_GE(made.size(), 8u);
        for (const fs::path& path : made) {
            SCOPED_TRACE(path.string());
            // The exact modes are required, not merely the absence of write access. A mask of 077
            // alone would leave 0700 and 0600, which no other user could read.
            EXPECT_EQ(zv::test::modeOf(path.c_str()), fs::is_directory(path) ? 0755 : 0644);
        }
        // A fresh read of the records takes them.
        EXPECT_EQ(protocols::ProtocolInstallDb(analyticsDir() / "protocols.json").protocols().size(), 1u);
        zv::test::LogCapture log;
        EXPECT_TRUE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
        // The text after the assertion is evaluated only when it fails, so taking the first match
        // is fine: by then there is at least one.
        EXPECT_TRUE(log.matching("Refused").empty()) << log.matching("Refused")[0].text;
    }
}

// The same installs as another user meets them, played by a child process of another uid: they
// can reach and read what was installed, and change none of it.
TEST_F(ProtocolSelectionTest, AnotherUserChangesNothingAModuleInstalledUnderAnyUmask)
{
    // Playing another user is not possible in every environment, so the test is skipped there with
    // the reason given.
    if (const std::string reason = zv::test::otherUserUnavailable(); !reason.empty())
        GTEST_SKIP() << reason;
    const PackageSpec spec{.uuid = PARENT, .name = "Parent", .binaryRequirements = {"tool==1.0"}};
    const testing::PackageFiles libraries = {
        {"libs/tool-1.0-win64.whl", libraryBytes({{"tool.txt", "tool"}, {"share/data.txt", "data"}})}};
    // Every folder above the shared one lets them through, as a workstation's do.
    for (fs::path level = publicDir(); level.has_parent_path() && level != level.parent_path();
         level = level.parent_path()) {
        // The climb stops below the system's temporary folder, whose own mode is left alone. If
        // the shared folder lies elsewhere, it ends before the root folder.
        if (level == fs::temp_directory_path())
            break;
        fs::permissions(level, fs::owner_all | fs::group_read | fs::group_exe | fs::others_read | fs::others_exe);
    }
    const fs::path library = publicDir() / "bin" / "tool" / "1.0";
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        fs::remove_all(publicDir() / "bin");
        fs::remove_all(analyticsDir());
        {
            const zv::test::ScopedUmask umask(mask);
            installAll({spec}, libraries);
        }
        const fs::path package = installed(PARENT).path().value();
        // Runs the command under another user and primary group, with the shared group added, and
        // returns its exit status. Error output is dropped because the denials below are expected.
        const auto asOther = [](const std::string& command) {
            return zv::test::runShellAs(zv::test::OTHER_USER_ID, zv::test::OTHER_USER_ID, {zv::test::SHARED_GROUP_ID},
                                        command + " 2>/dev/null");
        };
        // Reading has to work first. If this user could not reach the folder at all, every change
        // below would fail for that reason and the test would pass without showing anything.
        ASSERT_EQ(asOther("cat '" + (library / "tool.txt").string() + "' > /dev/null"), 0) << "they cannot reach it";
        // Covers the different ways to interfere: overwriting a library file, the package or the
        // records, adding a file beside them, and renaming the whole library folder, which needs
        // write access to its parent.
        const std::vector<std::string> changes = {
            "echo theirs > '" + (library / "tool.txt").string() + "'",
            "echo theirs > '" + (library / "share" / "data.txt").string() + "'",
            "touch '" + (library / "share" / "theirs.py").string() + "'",
            "mv '" + library.string() + "' '" + (library.parent_path() / "moved").string() + "'",
            "echo theirs > '" + package.string() + "'",
            "echo theirs > '" + (analyticsDir() / "protocols.json").string() + "'",
            "touch '" + (analyticsDir() / "theirs.ka").string() + "'",
        };
        for (const std::string& change : changes) {
            SCOPED_TRACE(change);
            EXPECT_NE(asOther(change), 0);
        }
        // Looks at the content as well as the exit status, then selects the protocol once more to
        // show that the attempts left it usable.
        EXPECT_EQ(readText(library / "tool.txt"), "tool");
        EXPECT_TRUE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
    }
}

TEST_F(ProtocolSelectionTest, SegmentationStepsGoToTheSelectedStrategy)
{
    installAll({m_parent});
    ASSERT_TRUE(m_engine->selectProtocol(installed(PARENT), std::nullopt));
    m_engine->createClusters(LocationList(), 0, 1, 1, std::nullopt);
    EXPECT_EQ(m_engine->getClusterSize(ClusterId(1)), 5u);
    EXPECT_TRUE(m_engine->loadClusterRepresentatives(ClusterId(1)).empty());
    m_engine->computeInitialPreviews({ClusterId(1)});
    EXPECT_TRUE(m_engine->computePreview(ClusterId(1), ClusterParameterIndex(2), {}));
    m_engine->refinePreview(ClusterId(1), {ClusterParameterIndex(1)});
    // With this package there is no fixed stride, reported as -1, and the preview step cannot be
    // left out.
    EXPECT_EQ(m_engine->fixedStride(), -1);
    EXPECT_FALSE(m_engine->canSkipPreview());

    // A failed run keeps the selection; a successful one releases it.
    m_recorded.runSucceeds = false;
    m_engine->runSegmentation("first", {}, std::nullopt, std::nullopt);
    EXPECT_NE(m_engine->selectedProtocol(), nullptr);
    // The strategy outlives the failed run and still answers, so a user can look at previews again
    // and retry without selecting the protocol anew.
    EXPECT_TRUE(m_engine->computePreview(ClusterId(1), ClusterParameterIndex(2), {}));
    m_recorded.runSucceeds = true;
    m_engine->runSegmentation("second", {}, std::nullopt, std::nullopt);
    EXPECT_EQ(m_engine->selectedProtocol(), nullptr);
    EXPECT_EQ(m_engine->mipSegmentation(), nullptr);
    zv::test::LogCapture log;
    EXPECT_FALSE(m_engine->computePreview(ClusterId(1), ClusterParameterIndex(2), {}));
    EXPECT_TRUE(log.contains("Could not computePreview: no protocol selected", spdlog::level::err));
    std::lock_guard lock(m_recorded.mutex);
    // The previews were asked for three times but recorded twice: the last request came after the
    // successful run had released the strategy, so it never reached it. The list also fixes the
    // order of all the steps.
    EXPECT_EQ(m_recorded.calls,
              (std::vector<std::string>{"createClusters", "getClusterSize", "loadClusterRepresentatives",
                                        "computeInitialPreviews", "computePreview", "refinePreview",
                                        "runSegmentation first", "computePreview", "runSegmentation second"}));
}

} // namespace
} // namespace zv::kelvo_analytics::engine_testing
