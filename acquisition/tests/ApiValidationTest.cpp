// The checks of an acquisition request through the Api, on the emulated microscope: every message
// in the order of the checks, a save path held by another process (left as it was), and custom
// programs, whose autofocus comes from their actions.

#include <acquisition/testing/ApiHarness.h>
#include "AcquisitionTestData.h"

#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/procedures/CustomAcquisitionParameters.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <properties/ValidationError.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using stage::WellplateCatalogue;

// Column 0 is the letter A and row 0 the number 1, so at(0, 2) is the well A3. The offset moves
// the place along the first axis only and is given in millimetres: 0.5 becomes 0.0005 m. The
// number tells places within one well apart and goes into the quick ID: at(0, 1, 1, 0.5) is
// reported below as A2 (1001), while A3 with number 0 is 2000.
Location at(int column, int row, int number = 0, double offsetMm = 0.0)
{
    return Location(WellAddress(column, row, ""), Position(Distance(offsetMm * 1e-3), Distance(0.0), Distance(0.0)),
                    number, "location", "Location");
}

/// The location a request without locations is acquired at.
Location defaultLocation()
{
    // Neither coordinate names a well, so there is no well to hold the place against. A request
    // may carry this location and still pass the well checks.
    return Location(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, ""), Position(), 0, "location",
                    "Location");
}

/// The wells A1 to A12 with one grid-scan tile.
ParametrizedAreaList firstColumn(const FluoParametersList& fluo = FluoParametersList())
{
    // A single tile at offset zero makes the pattern visit a well once, at its centre, so
    // focusFor() needs one entry per well for these areas.
    const GridScan one(std::vector<Size2DProperty>{fixtures::offsetMm(0.0, 0.0)});
    return ParametrizedAreaList(fixtures::area(WellAddress(0, 0, ""), WellAddress(0, 11, ""), one, fluo));
}

// Areas whose pattern has the given number of tiles. They all lie at the same zero offset, since
// only their count matters to the limit of 1024.
ParametrizedAreaList tiles(std::size_t count)
{
    const GridScan grid(std::vector<Size2DProperty>(count, fixtures::offsetMm(0.0, 0.0)));
    return ParametrizedAreaList(fixtures::area(WellAddress(0, 0, ""), WellAddress(0, 11, ""), grid));
}

/// Focus at every location the areas' pattern visits, but those of the wells left out.
FocusMap focusFor(const ParametrizedAreaList& areas, const std::vector<std::string>& without = {})
{
    // Entries are keyed by quick ID, and emplace keeps the first one if an ID comes twice. A
    // default FocusInfo is enough for the check that a focus exists. Leaving out "A3" drops
    // whatever the pattern visits in that well, which gives a map with exactly that gap.
    FocusMap focus;
    for (const Location& location : areas.acquisitionLocations()) {
        if (std::find(without.begin(), without.end(), location.well().wellName()) == without.end())
            focus.perLocation.emplace(location.quickID(), FocusInfo());
    }
    return focus;
}

// What a row varies of a request; the defaults make up one that passes once a path and a fitting
// list of locations are given. The rows fill it by position, so the order of the fields is part of
// its use: a field put in between would shift the values of the rows after it.
struct Request
{
    std::string path;
    std::vector<Location> locations;
    bool validPlate = true;
    bool autofocus = false;
    ParametrizedAreaList areas = firstColumn();
    // Not given and empty differ: nullopt is filled in by refusal() from the areas, while an
    // explicit FocusMap() goes to the Api as a map without any focus.
    std::optional<FocusMap> focus = std::nullopt; // all of the pattern unless given
};

// Turns a request into settings with fixed values for what the rows don't vary: a period of 1 s
// and two measurements. Tests that need others set them on the result.
AcquisitionSettings settingsOf(const Request& request)
{
    // A default-constructed plate serves as the invalid one.
    const WellPlate plate =
        request.validPlate ? fixtures::cataloguePlate(WellplateCatalogue::model96Wells6mm) : WellPlate();
    return AcquisitionSettings(AcquisitionSettings::Seconds(1.0), 2, -1, "No medium", RIType(1.33), false,
                               boost::filesystem::path(request.path), LocationList(request.locations), plate,
                               request.autofocus, request.areas);
}

/// The message of the refusal; empty when the request passes.
std::string refusal(const Api& api, const Request& request)
{
    // Only a ValidationError counts as a refusal and becomes text. Any other exception passes
    // through and fails the test, so it can't be mistaken for an expected message.
    try {
        api.validateSettings(settingsOf(request), request.focus ? *request.focus : focusFor(request.areas));
    } catch (const ValidationError& error) {
        return error.what();
    }
    return "";
}

// The tests call begin() themselves instead of relying on SetUp(), because each chooses the
// hardware. An ASSERT inside begin() returns from begin() only, which is why the tests look at
// HasFatalFailure() right after it and stop there.
class ApiValidationTest : public ApiTest
{
protected:
    /// The Api in idle over a microscope with or without its stage and fluorescence module.
    void begin(bool stage = true, bool led = true)
    {
        devices::test::MicroscopeSetup setup;
        setup.model = ZvModel::ZVK2;
        setup.stage = stage;
        setup.led = led;
        setup.buildOnCallingThread = true;
        buildOnBench(setup);
        // The microscope has to be ready and its idle signal seen before the Api is made on top of
        // it.
        ASSERT_TRUE(waitReady());
        ASSERT_TRUE(waitSignal("idleEntered", 1, 30s));
        makeApi();
        // The machine starts once the event loop runs: until then nothing is taken.
        EXPECT_EQ(refusal(*api, {dir("run.xvol"), {at(0, 0)}}), "Not in idle state");
        ASSERT_TRUE(reach(api->idleState()));
    }

    // A path in the test's own folder. The file itself isn't created, which is enough for a
    // request: the folder must exist, the file need not.
    std::string dir(const std::string& name) const { return (m_dir / name).string(); }

    // One row of a table: the text that names it in a failure, the request, and the expected
    // message, where an empty one means that the request passes.
    struct Case
    {
        const char* what;
        Request request;
        std::string message;
    };

    // The rows share one Api that stays in idle, so a row relies on the earlier ones leaving no
    // trace. EXPECT lets the later rows run after a failure, and the trace tells which row it was.
    void check(const std::vector<Case>& cases)
    {
        for (const Case& row : cases) {
            SCOPED_TRACE(row.what);
            EXPECT_EQ(refusal(*api, row.request), row.message);
        }
    }
};

TEST_F(ApiValidationTest, AShotWithItsAreaNotYetPlacedPassesTwiceWithoutARefusalInTheLog)
{
    // The area has fluorescence parameters but no wells or tiles, and the focus map is empty. The
    // request passes all the same, because areas without a pattern need no focus.
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // As a single shot is asked: checked by the window, then again by its start.
    const Request shot{dir("shot.vol"), {}, true, false, ParametrizedAreaList(ParametrizedArea(FluoParametersList())),
                       FocusMap()};
    // Capturing starts after begin(), so the log holds what the two validations write and nothing
    // of the start-up.
    zv::test::LogCapture log;
    EXPECT_EQ(refusal(*api, shot), "");
    EXPECT_EQ(refusal(*api, shot), "");
    EXPECT_TRUE(log.matching("Invalid corner detected").empty());
}

TEST_F(ApiValidationTest, EveryCheckRefusesWithItsMessageInTheOrderOfTheChecks)
{
    // Rows with two faults pin the order of the checks: run.txt in a missing folder is refused for
    // the folder, not for the extension.
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // An existing file is no reason to refuse by itself, as long as no other program holds it.
    std::ofstream(dir("existing.xvol")) << "kept";
    // This folder is not created; its path is quoted in the message.
    const std::string missing = dir("missing");
    const Location a1 = at(0, 0);
    const Location a2 = at(0, 1);
    // 50 mm from the centre is far outside a 6 mm well. The number 1 differs from that of the
    // other locations, so it is the place that gets refused and not the numbering.
    const Location outside = at(0, 2, 1, 50.0);
    // The same well and the same number as a1 but 0.5 mm away: two places clash by their number
    // even when their positions differ.
    const Location a1Again = at(0, 0, 0, 0.5);
    const std::string plateName = fixtures::cataloguePlate(WellplateCatalogue::model96Wells6mm).name();
    // The message quotes the area as text, so the text is taken from areas built just like those
    // of the row with 1025 tiles.
    const std::string overflow = tiles(1025)[0].str();
    // The pattern covers A2 with the number 0 only. This spot has the number 1 and the ID 1001, so
    // the focus of the pattern's A2 does not serve it.
    const Location spotA2 = at(0, 1, 1, 0.5);
    // The pattern's focus plus an entry for 1001, which turns the refusal of the spot into a pass.
    FocusMap withSpot = focusFor(firstColumn());
    withSpot.perLocation.emplace(spotA2.quickID(), FocusInfo());
    // The limits are tried from both sides: 1024 positions pass and 1025 don't, one location needs
    // no autofocus and two do. Extensions are compared with their case, so .VOL and .XVOL are
    // refused like a wrong extension.
    const std::vector<Case> cases{
        {"a valid request", {dir("run.xvol"), {a1}}, ""},
        {"an existing file nobody holds", {dir("existing.xvol"), {a1}}, ""},
        {"a missing folder", {missing + "/run.xvol", {a1}}, "No such folder " + missing},
        {"a missing folder before the extension", {missing + "/run.txt", {}}, "No such folder " + missing},
        {"no folder part", {"run.vol", {}}, "No such folder "},
        {".xvol without locations",
         {dir("run.xvol"), {}},
         "Acquisition doesn't have several locations. vol file extension is expected."},
        {".vol with a location",
         {dir("run.vol"), {a1}},
         "Acquisition has several locations. xvol file extension is expected."},
        {".VOL without locations",
         {dir("run.VOL"), {}},
         "Acquisition doesn't have several locations. vol file extension is expected."},
        {".XVOL with a location",
         {dir("run.XVOL"), {a1}},
         "Acquisition has several locations. xvol file extension is expected."},
        {"a .vol without locations", {dir("run.vol"), {}}, ""},
        {"locations without a valid plate",
         {dir("run.xvol"), {a1}, false},
         "Trying to acquire at multiple locations while not having set a valid wellplate"},
        {"two locations without autofocus",
         {dir("run.xvol"), {a1, a2}},
         "Autofocus is mandatory if you have multiple locations."},
        {"two locations with autofocus", {dir("run.xvol"), {a1, a2}, true, true}, ""},
        {"1024 grid-scan positions", {dir("run.xvol"), {a1}, true, false, tiles(1024)}, ""},
        {"1025 grid-scan positions",
         {dir("run.xvol"), {a1}, true, false, tiles(1025)},
         "Area " + overflow + " has 1025 locations, 1024 is the maximum supported"},
        {"a location outside its well",
         {dir("run.xvol"), {a1, outside}, true, true},
         "Location " + outside.str() + " isn't valid with respect to requested wellplate " + plateName},
        {"two locations of one number in a well",
         {dir("run.xvol"), {a1, a2, a1Again}, true, true},
         "Two locations have the same number within well: " + a1Again.str()},
        {"the default location skips the well checks", {dir("run.xvol"), {defaultLocation()}}, ""},
        {"a well without focus",
         {dir("run.xvol"), {a1}, true, false, firstColumn(), focusFor(firstColumn(), {"A3"})},
         "Missing focus at location A3 (2000)"},
        // A spot of the free navigation, beyond the areas' pattern, is visited with the focus of
        // its own: one without is refused before the run starts, not once it is under way.
        {"a visited spot without focus",
         {dir("run.xvol"), {a1, spotA2}, true, true},
         "Missing focus at location A2 (1001)"},
        {"a visited spot without focus among the pattern's",
         {dir("run.xvol"), {spotA2, a1, a2}, true, true, firstColumn(), focusFor(firstColumn())},
         "Missing focus at location A2 (1001)"},
        {"a visited spot with its focus", {dir("run.xvol"), {a1, spotA2}, true, true, firstColumn(), withSpot}, ""},
        {"areas without a pattern skip the focus check",
         {dir("run.vol"), {}, true, false, ParametrizedAreaList(ParametrizedArea(FluoParametersList())), FocusMap()},
         ""},
    };
    check(cases);
}

// A height or a spot centre that is no finite number would send the stage nowhere once the run
// moves there: refused at the start, naming the place.
TEST_F(ApiValidationTest, AFocusThatIsNoFiniteNumberIsRefusedNamingItsPlace)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // The messages print the value, so the rows expect the words nan, inf and -inf in them.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Takes the map by value, so the shared one keeps its finite entries for the other rows. The
    // index operator overwrites the existing entry, where emplace would leave it as it is.
    const auto withFocus = [](FocusMap focus, int id, double z, FocusInfo::Coordinates spot = std::nullopt) {
        focus.perLocation[id] = FocusInfo{z, spot};
        return focus;
    };
    const FocusMap all = focusFor(firstColumn());
    // Only the entry per well is infinite here; those per location stay finite. The request goes
    // to A1, yet A3 is refused, so the check covers the whole map and not just the wells that are
    // visited.
    FocusMap perWell = all;
    perWell.perWell[WellAddress(0, 2, "")] = FocusInfo{-inf, std::nullopt};
    const int a1 = at(0, 0).quickID();
    const std::string a1Name = std::to_string(a1);
    // The last row has a height of -1e-3, that is 1 mm below zero: a negative height is a valid
    // one, only a value that isn't finite is refused.
    const std::vector<Case> cases{
        {"a height of nan",
         {dir("run.xvol"), {at(0, 0)}, true, false, firstColumn(), withFocus(all, a1, nan)},
         "The focus at location " + a1Name + " is not a finite height: nan"},
        {"an infinite height",
         {dir("run.xvol"), {at(0, 0)}, true, false, firstColumn(), withFocus(all, a1, inf)},
         "The focus at location " + a1Name + " is not a finite height: inf"},
        {"a well's infinite height",
         {dir("run.xvol"), {at(0, 0)}, true, false, firstColumn(), perWell},
         "The focus of well A3 is not a finite height: -inf"},
        {"a spot centre of nan",
         {dir("run.xvol"),
          {at(0, 0)},
          true,
          false,
          firstColumn(),
          withFocus(all, a1, -1e-3, std::make_pair(nan, 20.0))},
         "The laser spot's centre at location " + a1Name + " is not a finite position: (nan, 20)"},
        {"finite values pass",
         {dir("run.xvol"),
          {at(0, 0)},
          true,
          false,
          firstColumn(),
          withFocus(all, a1, -1e-3, std::make_pair(10.0, 20.0))},
         ""},
    };
    check(cases);
}

TEST_F(ApiValidationTest, WithoutStageOrFluorescenceModuleTheirChecksRefuseInOrder)
{
    // Both are absent at once, so the rows also show which check comes first.
    begin(false, false);
    ASSERT_FALSE(HasFatalFailure());
    // One channel is enough to make the request one with fluorescence.
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    // The first row has a location as well, which would be refused for want of a stage. It gets
    // the message about the fluorescence module, so that check runs before the one of the
    // locations.
    const std::vector<Case> cases{
        {"fluorescence without its module",
         {dir("run.xvol"), {at(0, 0)}, true, false, firstColumn(FluoParametersList(dapi))},
         "Trying to start an acquisition with fluorescence while no fluo module is attached"},
        {"a location without stage",
         {dir("run.xvol"), {at(0, 0)}},
         "Trying to acquire multiple location with no motorized stage present"},
        // The location checks come before the autofocus checks.
        {"two locations with autofocus without stage",
         {dir("run.xvol"), {at(0, 0), at(0, 1)}, true, true},
         "Trying to acquire multiple location with no motorized stage present"},
        {"autofocus without stage",
         {dir("run.vol"), {}, true, true},
         "User requested to do some autofocus stuff, which requires a motorized stage."},
        {"a single place without stage", {dir("run.vol"), {}}, ""},
    };
    check(cases);
}

/// A child process holding the file as told until the test lets it go.
class Holder
{
public:
    // Starts the child at once; holding() tells when it has the file. The caller must call
    // release() before the object goes, since a std::thread may not be destroyed while it is still
    // joinable.
    Holder(const std::string& path, int flags, bool lock)
    {
        // Both pipes are made before the child starts, so that it has their ends too. One carries
        // the word that the file is held, the other the word to let go.
        EXPECT_EQ(::pipe(m_ready), 0);
        EXPECT_EQ(::pipe(m_release), 0);
        // The call yields the child's outcome and so lasts as long as the child; a thread of its
        // own keeps the test free meanwhile. The parameters are captured by value because the
        // constructor has returned long before the thread is done with them.
        m_thread = std::thread([this, path, flags, lock] {
            m_outcome = zv::test::runInChildProcess([&] {
                // The exit code names the step that failed: 2 the open, 3 the lock, 4 a pipe. With
                // 0 the child held the file until it was told to go.
                const int fd = ::open(path.c_str(), flags);
                if (fd < 0)
                    return 2;
                // The braces zero the structure. A start and a length of 0 cover the whole file
                // however long it grows, and this kind of lock demands a process ID of 0.
                struct flock region
                {
                };
                // A read lock needs a descriptor open for reading and a write lock one open for
                // writing, so the type follows the access mode. The mask is needed because
                // O_RDONLY is no bit that could be tested for.
                region.l_type = (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
                region.l_whence = SEEK_SET;
                // This command doesn't wait: if the lock can't be had, the child ends with 3
                // instead of hanging.
                if (lock && ::fcntl(fd, F_OFD_SETLK, &region) != 0)
                    return 3;
                // The byte is sent only after the open and the lock, so whoever receives it knows
                // that both are done. The read then blocks with the file still open; when the
                // child exits, the descriptor and its lock go with it.
                char byte = 'x';
                if (::write(m_ready[1], &byte, 1) != 1 || ::read(m_release[0], &byte, 1) != 1)
                    return 4;
                return 0;
            });
        });
    }

    /// Waits until the child holds the file.
    bool holding()
    {
        // The wait ends after 30 s. A child that failed early sends no byte, and the end of the
        // pipe is not seen either, because this process keeps its own writing end open; without a
        // limit the test would hang.
        pollfd ready{m_ready[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&ready, 1, 30000) == 1 && ::read(m_ready[0], &byte, 1) == 1;
    }

    /// Lets the child go and tells how it ended.
    int release()
    {
        const char byte = 'x';
        // The write succeeds even if the child has already failed, since this process holds the
        // reading end as well.
        EXPECT_EQ(::write(m_release[1], &byte, 1), 1);
        // The thread writes m_outcome, so it may be read only after the join. The pipes too are
        // closed only once the child has stopped using them.
        m_thread.join();
        for (int fd : {m_ready[0], m_ready[1], m_release[0], m_release[1]})
            ::close(fd);
        // A child that didn't exit by itself gives -1, which is none of the codes above.
        return m_outcome.exited ? m_outcome.exitCode : -1;
    }

private:
    // Index 0 is the reading end and index 1 the writing end, as pipe() fills them; -1 is no
    // descriptor.
    int m_ready[2]{-1, -1};
    int m_release[2]{-1, -1};
    zv::test::ChildOutcome m_outcome;
    std::thread m_thread;
};

// What must stay the same when a check leaves a file alone. The change time is taken besides the
// modification time because it also moves when the latter is set back or the permissions are
// touched. The access time is left out, since reading the content here may move it.
struct Snapshot
{
    std::string content;
    timespec modified{};
    timespec changed{};
};

Snapshot snapshot(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // Stream-buffer iterators take each byte as it is, where formatted reading would skip white
    // space.
    Snapshot shot{std::string(std::istreambuf_iterator<char>(file), {})};
    // The word struct is required here, because stat is the name of a function too.
    struct stat status
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    shot.modified = status.st_mtim;
    shot.changed = status.st_ctim;
    return shot;
}

TEST_F(ApiValidationTest, AFileAnotherProcessWritesOrLocksIsRefusedAndLeftAsItWas)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = dir("held.xvol");
    std::ofstream(path) << "the archive of yesterday";
    // The same text is expected for a lock and for a writer: the message doesn't tell which of the
    // two it was.
    const std::string held = "File \"" + path + "\" is already open in another program";
    struct Row
    {
        const char* what;
        int flags;
        bool lock;
        std::string message;
    };
    // The rows separate the two grounds for refusal. A shared read lock is enough without any
    // writing, and so is a descriptor open for writing without a lock; a mere reader disturbs
    // nobody and the request passes.
    const std::vector<Row> rows{
        {"a reader with a lock", O_RDONLY, true, held},
        {"a writer without lock", O_WRONLY, false, held},
        {"a reader without lock", O_RDONLY, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Taken before the child opens the file, so the comparison spans the open, the check and
        // the release.
        const Snapshot before = snapshot(path);
        Holder holder(path, row.flags, row.lock);
        // Without this wait the check could run before the child has opened the file, and would
        // then find it free.
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(refusal(*api, {path, {at(0, 0)}}), row.message);
        // The 0 confirms that the child really had the file open, and locked where the row asks
        // for it; otherwise a passing row would prove nothing.
        EXPECT_EQ(holder.release(), 0);
        const Snapshot after = snapshot(path);
        EXPECT_EQ(after.content, before.content);
        // A timespec has no comparison of its own, so seconds and nanoseconds are compared one by
        // one. The nanoseconds matter, as the whole row may take less than a second.
        EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
        EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
        EXPECT_EQ(after.changed.tv_sec, before.changed.tv_sec);
        EXPECT_EQ(after.changed.tv_nsec, before.changed.tv_nsec);
    }

    // This process's own writer and lock are no other program's.
    {
        // One descriptor joins both grounds for refusal, open for writing and locked, but in the
        // process that asks.
        const int own = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(own, 0);
        struct flock region
        {
        };
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(own, F_OFD_SETLK, &region), 0);
        EXPECT_EQ(refusal(*api, {path, {at(0, 0)}}), "");
        ::close(own);
    }

    // What is no regular file is refused at once: a FIFO nobody reads, one somebody reads, a folder.
    const std::string fifo = dir("fifo.xvol");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An ordinary open of a FIFO waits until somebody opens the other end, so a check that did so
    // would hang here instead of answering.
    EXPECT_EQ(refusal(*api, {fifo, {at(0, 0)}}), "File \"" + fifo + "\" is already open in another program");
    // O_NONBLOCK lets the reading end open at once although nobody writes; without it this line
    // itself would wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(refusal(*api, {fifo, {at(0, 0)}}), "File \"" + fifo + "\" is already open in another program");
    ::close(reader);
    std::filesystem::create_directory(dir("folder.xvol"));
    EXPECT_EQ(refusal(*api, {dir("folder.xvol"), {at(0, 0)}}),
              "File \"" + dir("folder.xvol") + "\" is already open in another program");
}

TEST_F(ApiValidationTest, ACustomProgramIsValidatedWithTheAutofocusOfItsActionsAndAnEmptyOneStartsNothing)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // Autofocus is on in the settings, so a refusal for want of it can only come from the actions
    // of the program.
    const AcquisitionSettings twoWells = settingsOf({dir("run.xvol"), {at(0, 0), at(0, 1)}, true, true});
    procedure::CustomAcquisitionParameters program(SetupMetadata(twoWells, "custom"), 1);
    program.actions.push_back(std::make_unique<procedure::LocationShotAction>());
    // The settings ask for autofocus, the program does not.
    try {
        api->startAcquiring(program, focusFor(firstColumn()));
        ADD_FAILURE() << "started";
    } catch (const ValidationError& error) {
        EXPECT_STREQ(error.what(), "Autofocus is mandatory if you have multiple locations.");
    }

    // Its locations are checked for their focus as a standard run's are.
    const AcquisitionSettings withSpot = settingsOf({dir("run.xvol"), {at(0, 0), at(0, 1, 1, 0.5)}, true, true});
    // The autofocus action takes the request past the check that refused the first program. What
    // is left is the spot in A2 with the ID 1001, for which the pattern's focus has no entry.
    procedure::CustomAcquisitionParameters focused(SetupMetadata(withSpot, "custom"), 1);
    focused.actions.push_back(std::make_unique<procedure::AutofocusAction>());
    try {
        api->startAcquiring(focused, focusFor(firstColumn()));
        ADD_FAILURE() << "started";
    } catch (const ValidationError& error) {
        EXPECT_STREQ(error.what(), "Missing focus at location A2 (1001)");
    }

    // One location without autofocus passes the validation, so the missing actions are the only
    // thing that keeps this program from starting.
    const AcquisitionSettings oneWell = settingsOf({dir("run.xvol"), {at(0, 0)}});
    const procedure::CustomAcquisitionParameters empty(SetupMetadata(oneWell, "custom"), 1);
    // An empty program is not refused by an exception: the call returns, writes an error to the
    // log and leaves the machine in idle.
    EXPECT_NO_THROW(api->startAcquiring(empty, focusFor(firstColumn())));
    EXPECT_TRUE(log.contains("Won't start the acquisition: parameters are invalid", spdlog::level::err));
    // A request the machine takes is taken while it is emitted.
    EXPECT_EQ(times("RiFluoAcquisition"), 0);
    EXPECT_TRUE(api->idleState()->active());
}

TEST_F(ApiValidationTest, ANegativePeriodBetweenSeveralMeasurementsIsRefusedAtTheStartNamingTheProperty)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // The common end of the messages; the rows put the value in front of it, as in "Value -5" or
    // "Value -0.5".
    const std::string period =
        " is not a measurement period (a finite number of seconds, at least 0) for property measurement_period";
    // The folder doesn't exist, so a row whose period is accepted still ends in a refusal. That
    // keeps each row in idle and shows by the message how far the checks got.
    const std::string missing = dir("missing");
    const struct
    {
        const char* what;
        double period;
        // A count of -1 measures until stopped, so a period lies between measurements and is
        // checked. A count of 1 has no such interval, and a period of -1 s is let through.
        int measurements;
        std::string path;
        std::string message;
    } cases[] = {
        {"-5 s between two", -5.0, 2, dir("run.xvol"), "Value -5" + period},
        {"-0.5 s until stopped", -0.5, -1, dir("run.xvol"), "Value -0.5" + period},
        // Taken on to the next checks: the continuous recording, a single shot without a period.
        {"0 s between two", 0.0, 2, missing + "/run.xvol", "No such folder " + missing},
        {"a single shot's -1 s", -1.0, 1, missing + "/run.xvol", "No such folder " + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AcquisitionSettings settings = settingsOf({c.path, {at(0, 0)}});
        // Setting the value lies outside the try block: the property takes a negative period, and
        // only the start refuses it, once the number of measurements is known too.
        settings.measurementPeriod().setValue(AcquisitionSettings::Seconds(c.period));
        settings.measurementNumber().setValue(c.measurements);
        try {
            api->startAcquiring(SetupMetadata(settings, "run"), focusFor(firstColumn()));
            ADD_FAILURE() << "taken";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_TRUE(api->idleState()->active());
    }
}

} // namespace
} // namespace zv::acquisition::test
