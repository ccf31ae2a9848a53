// The holograms analyser with fake chains: level and status names, what may be read after every
// acceptance and invalidation, the failure texts, the order of the results, derivation beyond
// the start level, a hologram that fails the set, and the owner's events while it waits.
// The analysis itself, over the real chains and the emulated camera, is in
// HologramsAnalyserCameraTest.cpp.

#include "devices/support/HologramsAnalyser.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using Level = HologramsAnalyser::Level;
using Status = HologramsAnalyser::DataStatus;

// The order is also the order of the digits in readable(), and expectedReadable() relies on the
// values running from 0 (TM1) to 3 (POLAR) to index its statuses.
constexpr std::array<Level, 4> allLevels{Level::TM1, Level::OPD3, Level::CHECK, Level::POLAR};

/// What the fake chains were asked; shared between a test and the chains, which the analyser
/// makes and uses on its worker or on the owner.
struct FakeRecord
{
    // Guards the record's fields, which the chains write on the analyser's worker or on the owner
    // while the test holds the same record. It does not cover the chains' own buffers.
    std::mutex mutex;
    int made = 0;
    int destroyed = 0;
    int rewinds = 0;
    int calibBuilds = 0;
    std::vector<int> uploads; // marker of each uploaded hologram
    int tm1Calls = 0;
    int calibCalls = 0;
    // One entry for each polar() call, so its size tells whether phases were derived once or
    // again.
    std::vector<const float*> polarImages;
    std::vector<std::array<double, 3>> windows;
    // Marker of the hologram whose upload throws. While it is empty no upload fails, because an
    // empty optional compares unequal to every marker.
    std::optional<int> failAt;
    /// Run on the calling thread before each upload, with the hologram's marker.
    std::function<void(int)> beforeUpload;
};

/// Each upload buffer holds the hologram's marker (its first pixel); the results are made from it.
class FakeChains : public HologramsAnalyser::Chains
{
public:
    // Sharing ownership lets the record outlive the chains, so a test can still read destroyed
    // after its analyser is gone.
    explicit FakeChains(std::shared_ptr<FakeRecord> record) : m_record(std::move(record))
    {
        std::lock_guard lock(m_record->mutex);
        ++m_record->made;
    }
    ~FakeChains() override
    {
        std::lock_guard lock(m_record->mutex);
        ++m_record->destroyed;
    }

    // Goes back to the first buffer without freeing any. After three uploads and a rewind, the
    // next upload writes into buffer 0 again, at the same address as before.
    void rewind() override
    {
        m_next = 0;
        std::lock_guard lock(m_record->mutex);
        ++m_record->rewinds;
    }
    // Notes the marker, fails if told to, runs the hook, and only then takes the next buffer. A
    // failed upload therefore uses up no buffer.
    float* upload(const unsigned char* hologram) override
    {
        const int marker = hologram[0];
        std::function<void(int)> before;
        {
            std::lock_guard lock(m_record->mutex);
            // Noted before the failure check, so the failing hologram is listed too: with failAt 2
            // and holograms 0 to 4, uploads ends as 0, 1, 2.
            m_record->uploads.push_back(marker);
            // Copied under the lock but called after its release. A hook may block for many
            // seconds waiting for the owner, and holding the mutex meanwhile would stop everyone
            // else who needs the record.
            before = m_record->beforeUpload;
            if (m_record->failAt == marker)
                throw RuntimeError("fake chain failed at " + std::to_string(marker));
        }
        if (before)
            before(marker);
        // A new buffer is made only when all earlier ones are handed out. Each float has its own
        // allocation, so pointers returned before stay good when the vector grows.
        if (m_next == m_buffers.size())
            m_buffers.push_back(std::make_unique<float>());
        float* buffer = m_buffers[m_next++].get();
        *buffer = static_cast<float>(marker);
        return buffer;
    }
    // Makes a result that can be traced to its hologram: marker 3 gives tilts 3 and 6 and a sum of
    // 1.
    std::array<float, 3> tm1(const float* image) override
    {
        std::lock_guard lock(m_record->mutex);
        ++m_record->tm1Calls;
        return {*image, 2 * *image, 1};
    }
    std::tuple<int, int, int, float*> polar(float* image, const std::array<double, 3>& bandPass) override
    {
        // Must be read before the buffer is overwritten. A second call on the same buffer would
        // read -1, so a carrier of -1 in a result would betray a repeated derivation.
        const int marker = static_cast<int>(*image);
        *image = -1; // the phase goes over the hologram
        std::lock_guard lock(m_record->mutex);
        m_record->polarImages.push_back(image);
        m_record->windows.push_back(bandPass);
        // The band-pass's first and third values come back as the second carrier and the residue
        // count, which lets tests see which band-pass was used: 100, 200, 30 gives 100 and 30. The
        // returned image is the upload buffer itself.
        return {marker, static_cast<int>(bandPass[0]), static_cast<int>(bandPass[2]), image};
    }
    // False for newly made chains until buildCalibData() has run on them; the analyser can tell
    // from this that the calibration levels cannot be served.
    bool hasCalibData() const override { return m_calib; }
    algochain::parameters::ResultProcChainHologramToCalibData calibData(const float* image, bool opdCorrection) override
    {
        std::lock_guard lock(m_record->mutex);
        ++m_record->calibCalls;
        algochain::parameters::ResultProcChainHologramToCalibData result;
        result.mean_coherence = *image / 100;
        // Marker 3 gives a coherence of 0.03 and a correction of 3.5. Without the correction the
        // value is NaN, which compares unequal to everything, so a test expecting a number would
        // fail.
        result.opd_corr = opdCorrection ? *image + 0.5f : std::nanf("");
        return result;
    }
    // The pixel size itself is ignored; only the number of builds matters to the tests.
    void buildCalibData(const ReconstructionData::CameraPixelSize&) override
    {
        m_calib = true;
        std::lock_guard lock(m_record->mutex);
        ++m_record->calibBuilds;
    }

private:
    std::shared_ptr<FakeRecord> m_record;
    std::vector<std::unique_ptr<float>> m_buffers;
    // Index of the next buffer to hand out, from 0 to m_buffers.size(); at the size itself,
    // upload() adds a buffer first.
    std::size_t m_next = 0;
    bool m_calib = false;
};

/// A 4 x 6 hologram whose first pixel is marker.
PlaneData<unsigned char> hologram(int marker)
{
    // Only the first pixel is written, as the fake chains read no other. A marker must lie in 0 to
    // 255 to survive the cast to a byte.
    PlaneData<unsigned char> plane(4, 6);
    plane.data()[0] = static_cast<unsigned char>(marker);
    return plane;
}

// Gives an equal value at each call, so a test can set the same pixel size twice and check that
// nothing is rebuilt.
ReconstructionData::CameraPixelSize pixel()
{
    return ReconstructionData::CameraPixelSize(Distance(5.5e-6), Distance(5.5e-6));
}

// Gives each test its own record, band-pass and analyser. A test that needs a clean record or
// another set-up replaces record first and then calls makeAnalyser() again.
class HologramsAnalyserTest : public ::testing::Test
{
protected:
    /// An analyser of 4 x 6 holograms over fake chains, with a pixel size unless told otherwise.
    std::unique_ptr<HologramsAnalyser> makeAnalyser(bool withPixelSize = true)
    {
        // The chain factory keeps its own copy of the record pointer, taken here. Assigning a new
        // record afterwards does not reach an analyser already made, hence the order used in the
        // tests: record first, then analyser.
        auto made = std::make_unique<HologramsAnalyser>(
            HologramsAnalyser::Dimensions{4, 6}, HologramsAnalyser::Dimensions{2, 2}, 1923076.875f,
            [this] {
                // The callback goes through the fixture, so a later change of bandPassI shows at
                // the analyser's next read, and the counter shows how often it reads.
                ++bandPassReads;
                return BandPass1024(bandPassI, 200, 30, "BandPass");
            },
            [record = record](const auto&, const auto&, float) { return std::make_unique<FakeChains>(record); });
        if (withPixelSize)
            made->setPixelSize(pixel());
        return made;
    }

    /// Opens a set at level, adds count holograms marked 0, 1, ... and closes it.
    void recordSet(Level level, int count)
    {
        // A count of 0 gives a set that is closed and empty. The holograms' markers equal their
        // positions in the set, which is what the tests compare the results with.
        analyser->reset(level);
        for (int k = 0; k < count; ++k)
            analyser->addHologram(hologram(k));
        analyser->closeHologramSet();
    }

    // One digit for each level in the order TM1, OPD3, CHECK, POLAR: "0110" means that OPD3 and
    // CHECK can be read and the other two cannot.
    std::string readable() const
    {
        std::string bits;
        for (Level level : allLevels)
            bits += analyser->hasData(level) ? '1' : '0';
        return bits;
    }

    // Has to be declared before analyser, whose initialiser calls makeAnalyser() and copies this
    // pointer.
    std::shared_ptr<FakeRecord> record = std::make_shared<FakeRecord>();
    double bandPassI = 100;
    int bandPassReads = 0;
    // Declared last, so it is built after the members its callbacks use and destroyed before them.
    std::unique_ptr<HologramsAnalyser> analyser = makeAnalyser();
};

TEST_F(HologramsAnalyserTest, LevelAndStatusNames)
{
    EXPECT_STREQ(HologramsAnalyser::levelName(Level::TM1), "TM1");
    EXPECT_STREQ(HologramsAnalyser::levelName(Level::OPD3), "OPD3");
    EXPECT_STREQ(HologramsAnalyser::levelName(Level::CHECK), "CHECK");
    EXPECT_STREQ(HologramsAnalyser::levelName(Level::POLAR), "POLAR");
    // Values just outside the enumeration, 4 above and -1 below, must give a printable text, since
    // the names end up in messages and traces.
    EXPECT_STREQ(HologramsAnalyser::levelName(static_cast<Level>(4)), "?");
    EXPECT_STREQ(HologramsAnalyser::levelName(static_cast<Level>(-1)), "?");
    EXPECT_STREQ(HologramsAnalyser::statusName(Status::UNPROCESSED), "unprocessed");
    EXPECT_STREQ(HologramsAnalyser::statusName(Status::PROCESSING), "processing");
    EXPECT_STREQ(HologramsAnalyser::statusName(Status::VALID), "valid");
    EXPECT_STREQ(HologramsAnalyser::statusName(Status::INVALID), "invalid");
    EXPECT_STREQ(HologramsAnalyser::statusName(static_cast<Status>(9)), "?");
    EXPECT_EQ(HologramsAnalyser::LevelCardinality, 4u);
}

TEST_F(HologramsAnalyserTest, AfterConstructionNothingIsReadableNorCanBeAdded)
{
    // A new analyser behaves as if its set were closed and its data invalid: holograms are refused
    // until the first reset().
    EXPECT_EQ(readable(), "0000");
    zv::test::LogCapture log;
    zv::test::expectLoggedThrow<LogicError>([&] { analyser->addHologram(hologram(0)); },
                                            "Set is complete, cannot add hologram. Did you call reset()?");
    EXPECT_TRUE(log.contains("HologramsAnalyser:", spdlog::level::err));
    // The chains are made on first use only.
    EXPECT_EQ(record->made, 0);
}

TEST_F(HologramsAnalyserTest, TheMicroscopesImageSizeWithoutAnyChain)
{
    // No chain factory is given here. The test asks only for sizes and adds no hologram, so no
    // chains are needed: 1024 x 1024 is 1048576 pixels, and the fixture's 4 x 6 is 24.
    HologramsAnalyser microscope({1024, 1024}, {512, 512}, 1923076.875f, [] { return BandPass1024(1, 2, 3, "B"); });
    EXPECT_EQ(microscope.imageSize(), 1048576u);
    EXPECT_FALSE(microscope.pixelSize().has_value());
    EXPECT_EQ(analyser->imageSize(), 24u);
}

/// One reset, then accept (a level) or invalidate, in order.
struct Step
{
    // When this is true, level is ignored.
    bool invalidate = false;
    Level level = Level::TM1;
};
Step accept(Level level)
{
    return {false, level};
}
const Step invalidate{true, Level::TM1};

struct MatrixRow
{
    Level start;
    std::vector<Step> steps;
    const char* readable; // hasData at TM1, OPD3, CHECK, POLAR
};

// A level can be read if it is the start level or comes after it, is not invalid itself, and each
// level from the start up to it has been accepted. A set started at TM1 serves TM1 alone, whatever
// is accepted.
TEST_F(HologramsAnalyserTest, WhatIsReadableAfterAcceptancesAndInvalidation)
{
    // Two pairs of rows show the finer points. From OPD3, accepting only CHECK leaves "0100",
    // because OPD3 before it is not accepted. Accepting OPD3 gives "0110", but after an
    // invalidation only "0100", because CHECK is then invalid rather than merely unprocessed.
    const std::vector<MatrixRow> rows{
        {Level::TM1, {}, "1000"},
        {Level::TM1, {accept(Level::TM1)}, "1000"},
        {Level::TM1, {accept(Level::TM1), accept(Level::OPD3), accept(Level::CHECK), accept(Level::POLAR)}, "1000"},
        {Level::TM1, {invalidate}, "0000"},
        {Level::TM1, {invalidate, accept(Level::TM1)}, "1000"},
        {Level::OPD3, {}, "0100"},
        {Level::OPD3, {accept(Level::OPD3)}, "0110"},
        {Level::OPD3, {accept(Level::CHECK)}, "0100"},
        {Level::OPD3, {accept(Level::OPD3), accept(Level::CHECK)}, "0111"},
        {Level::OPD3, {accept(Level::CHECK), accept(Level::OPD3)}, "0111"},
        {Level::OPD3, {accept(Level::OPD3), invalidate}, "0000"},
        {Level::OPD3, {invalidate, accept(Level::OPD3)}, "0100"},
        {Level::OPD3, {invalidate, accept(Level::OPD3), accept(Level::CHECK)}, "0110"},
        {Level::OPD3, {invalidate, accept(Level::OPD3), accept(Level::CHECK), accept(Level::POLAR)}, "0111"},
        {Level::CHECK, {}, "0010"},
        {Level::CHECK, {accept(Level::CHECK)}, "0011"},
        {Level::CHECK, {accept(Level::OPD3)}, "0010"},
        {Level::CHECK, {accept(Level::TM1), accept(Level::OPD3)}, "0010"},
        {Level::POLAR, {}, "0001"},
        {Level::POLAR, {accept(Level::TM1), accept(Level::OPD3), accept(Level::CHECK)}, "0001"},
        {Level::POLAR, {invalidate}, "0000"},
        {Level::POLAR, {invalidate, accept(Level::POLAR)}, "0001"},
    };
    for (const MatrixRow& row : rows) {
        SCOPED_TRACE(std::string(HologramsAnalyser::levelName(row.start)) + ", " + std::to_string(row.steps.size())
                     + " steps, expected " + row.readable);
        // One analyser serves all rows, so reset() must wipe the statuses the previous row left.
        // The sets are never closed: hasData() answers from the statuses while a set is still
        // open.
        analyser->reset(row.start);
        for (const Step& step : row.steps) {
            if (step.invalidate)
                analyser->invalidateData();
            else
                analyser->acceptData(step.level);
        }
        EXPECT_EQ(readable(), row.readable);
    }
}

/// The readability rule applied to statuses kept by the test itself.
std::string expectedReadable(Level start, const std::array<Status, 4>& statuses)
{
    std::string bits;
    const auto s = static_cast<std::size_t>(start);
    for (std::size_t l = 0; l < 4; ++l) {
        // The second condition is the special case of TM1 (0), which leads to no other level. An
        // unprocessed level still counts as readable here, since it can be derived on demand; an
        // invalid one does not.
        bool readable = l >= s && !(s == 0 && l != 0) && statuses[l] != Status::INVALID;
        // Each level from the start up to, but not including, l must be accepted. For a start at
        // OPD3 (1) and l at POLAR (3) these are OPD3 and CHECK; for l equal to the start the loop
        // is empty.
        for (std::size_t k = s; k < l; ++k)
            readable = readable && statuses[k] == Status::VALID;
        bits += readable ? '1' : '0';
    }
    return bits;
}

TEST_F(HologramsAnalyserTest, EverySequenceOfUpToThreeStepsAtEveryStartLevel)
{
    // Five choices: index 0 invalidates, 1 to 4 accept TM1, OPD3, CHECK and POLAR.
    std::vector<Step> choices{invalidate};
    for (Level level : allLevels)
        choices.push_back(accept(level));
    const std::size_t n = choices.size();
    for (Level start : allLevels) {
        for (std::size_t length = 0; length <= 3; ++length) {
            // Ends as 5 to the power of length. Lengths 0 to 3 give 1 + 5 + 25 + 125 = 156
            // sequences for each start level, 624 in all.
            std::size_t combinations = 1;
            for (std::size_t i = 0; i < length; ++i)
                combinations *= n;
            for (std::size_t c = 0; c < combinations; ++c) {
                analyser->reset(start);
                // The test's own model of reset(): the start level is being processed and the
                // others are untouched. It is then changed step by step alongside the analyser.
                std::array<Status, 4> statuses{Status::UNPROCESSED, Status::UNPROCESSED, Status::UNPROCESSED,
                                               Status::UNPROCESSED};
                statuses[static_cast<std::size_t>(start)] = Status::PROCESSING;
                std::string trace = HologramsAnalyser::levelName(start);
                // The sequence number is read as base-5 digits, lowest first, each choosing one
                // step. For c = 7 and length 2, 7 % 5 = 2 accepts OPD3, then 7 / 5 = 1 accepts
                // TM1.
                std::size_t code = c;
                for (std::size_t i = 0; i < length; ++i, code /= n) {
                    const Step& step = choices[code % n];
                    if (step.invalidate) {
                        analyser->invalidateData();
                        statuses.fill(Status::INVALID);
                        trace += " invalidate";
                    } else {
                        analyser->acceptData(step.level);
                        // Acceptance makes a level valid whatever it was before, even after an
                        // invalidation or when it lies below the start level.
                        statuses[static_cast<std::size_t>(step.level)] = Status::VALID;
                        trace += std::string(" accept ") + HologramsAnalyser::levelName(step.level);
                    }
                }
                SCOPED_TRACE(trace);
                EXPECT_EQ(readable(), expectedReadable(start, statuses));
            }
        }
    }
}

// prepare brings a new analyser into the state under test and must not throw; read makes the one
// call that has to be refused with message.
struct MessageRow
{
    const char* name;
    std::function<void(HologramsAnalyser&)> prepare;
    std::function<void(HologramsAnalyser&)> read;
    const char* message;
};

TEST_F(HologramsAnalyserTest, EveryRefusalIsLoggedAndThrownWithItsText)
{
    const auto nothing = [](HologramsAnalyser&) {};
    const auto tm1 = [](HologramsAnalyser& a) { a.tm1Data(); };
    const auto opd3 = [](HologramsAnalyser& a) { a.opd3Data(); };
    const auto check = [](HologramsAnalyser& a) { a.meanCoherenceData(); };
    const auto polar = [](HologramsAnalyser& a) { a.polarData(); };
    const auto resetAt = [](Level level) { return [level](HologramsAnalyser& a) { a.reset(level); }; };
    const auto closedAt = [](Level level) {
        return [level](HologramsAnalyser& a) {
            a.reset(level);
            a.closeHologramSet();
        };
    };
    // The same text is expected for an open set at each of the four levels, although it names TM1.
    const char* open = "Set is not complete, cannot retrieve TM1 data. Did you call closehologramSet()?";
    // In the short form "start=X:status" the status is that of the level asked for, not of X. A
    // closed OPD3 set read at CHECK says "OPD3:unprocessed", although OPD3 itself is then
    // "processing", as the POLAR row shows.
    const std::vector<MessageRow> rows{
        {"new, TM1", nothing, tm1, "Cannot retrieve TM1 data (start=TM1:invalid)"},
        {"new, OPD3", nothing, opd3, "Cannot retrieve OPD3 data (start=TM1, TM1=invalid, OPD3=invalid)"},
        {"new, CHECK", nothing, check, "Cannot retrieve Calib Check data (start=TM1:invalid)"},
        {"new, POLAR", nothing, polar,
         "Cannot retrieve Polar data (start=TM1, TM1=invalid, OPD3=invalid, Polar=invalid)"},
        {"OPD3 set, TM1", closedAt(Level::OPD3), tm1, "Cannot retrieve TM1 data (start=OPD3:unprocessed)"},
        {"OPD3 set, CHECK", closedAt(Level::OPD3), check, "Cannot retrieve Calib Check data (start=OPD3:unprocessed)"},
        {"OPD3 set, POLAR", closedAt(Level::OPD3), polar,
         "Cannot retrieve Polar data (start=OPD3, TM1=unprocessed, OPD3=processing, Polar=unprocessed)"},
        {"accepted TM1 set, OPD3",
         [](HologramsAnalyser& a) {
             a.reset(Level::TM1);
             a.closeHologramSet();
             a.acceptData(Level::TM1);
         },
         opd3, "Cannot retrieve OPD3 data (start=TM1, TM1=valid, OPD3=unprocessed)"},
        {"invalidated POLAR set, POLAR",
         [](HologramsAnalyser& a) {
             // Invalidation marks the levels below the start as well, so TM1 and OPD3 appear as
             // invalid in the text although this set began at POLAR.
             a.reset(Level::POLAR);
             a.invalidateData();
         },
         polar, "Cannot retrieve Polar data (start=POLAR, TM1=invalid, OPD3=invalid, Polar=invalid)"},
        {"open TM1 set", resetAt(Level::TM1), tm1, open},
        {"open OPD3 set", resetAt(Level::OPD3), opd3, open},
        {"open CHECK set", resetAt(Level::CHECK), check, open},
        {"open POLAR set", resetAt(Level::POLAR), polar, open},
        {"closed set, add", closedAt(Level::TM1), [](HologramsAnalyser& a) { a.addHologram(hologram(1)); },
         "Set is complete, cannot add hologram. Did you call reset()?"},
        {"unknown level", nothing, [](HologramsAnalyser& a) { a.acceptData(static_cast<Level>(7)); },
         "Unknown analysis level 7"},
    };
    for (const MessageRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new analyser for each row, because the "new" rows need the state before any reset(),
        // in which every level is invalid.
        auto fresh = makeAnalyser();
        row.prepare(*fresh);
        zv::test::expectLoggedThrow<LogicError>([&] { row.read(*fresh); }, row.message);
    }
}

/// Reads the data of level, as the state that started the set at level does.
void readAt(HologramsAnalyser& analyser, Level level)
{
    // The results are dropped; callers only want to see whether the read throws.
    switch (level) {
    case Level::TM1:
        analyser.tm1Data();
        break;
    case Level::OPD3:
        analyser.opd3Data();
        break;
    case Level::CHECK:
        analyser.meanCoherenceData();
        break;
    case Level::POLAR:
        analyser.polarData();
        break;
    }
}

TEST_F(HologramsAnalyserTest, AHologramOfAnotherSizeFailsTheSetWithoutAnUpload)
{
    struct Case
    {
        PlaneData<unsigned char> plane;
        std::string cause;
    };
    // 6 x 4 has the same 24 pixels as 4 x 6, so comparing pixel counts would let it through; rows
    // and columns have to match one by one. A default plane covers the empty case, 0 x 0.
    const Case cases[] = {{PlaneData<unsigned char>(6, 4), "Hologram of 6x4 pixels refused: the set takes 4x6"},
                          {PlaneData<unsigned char>(), "Hologram of 0x0 pixels refused: the set takes 4x6"}};
    for (const Case& c : cases) {
        for (Level level : allLevels) {
            SCOPED_TRACE(c.cause + " at " + HologramsAnalyser::levelName(level));
            record = std::make_shared<FakeRecord>();
            analyser = makeAnalyser();
            analyser->reset(level);
            analyser->addHologram(hologram(0));
            analyser->addHologram(hologram(1));
            zv::test::expectLoggedThrow<RuntimeError>([&] { analyser->addHologram(c.plane); }, c.cause);
            // The rest of the turn is not analysed.
            analyser->addHologram(hologram(3));
            // The failure outlasts both the hologram added after it and the closing of the set.
            // Only the next reset() clears it.
            analyser->closeHologramSet();
            EXPECT_FALSE(analyser->hasData(level));
            zv::test::expectLoggedThrow<RuntimeError>([&] { readAt(*analyser, level); }, c.cause);
            // Not only the results but also the holograms of a failed set are withheld, with the
            // same cause.
            zv::test::expectLoggedThrow<RuntimeError>([&] { analyser->holograms(); }, c.cause);
            {
                std::lock_guard lock(record->mutex);
                // The two holograms added before the refusal were uploaded; neither the refused
                // one nor the one after it was.
                EXPECT_EQ(record->uploads, (std::vector<int>{0, 1}));
            }

            // The next set starts clean.
            recordSet(level, 2);
            EXPECT_TRUE(analyser->hasData(level));
            EXPECT_EQ(analyser->holograms().size(), 2u);
        }
    }
    // Refused as the first hologram: no worker ever started, the set fails all the same.
    analyser = makeAnalyser();
    analyser->reset(Level::TM1);
    EXPECT_THROW(analyser->addHologram(PlaneData<unsigned char>(4, 5)), RuntimeError);
    analyser->closeHologramSet();
    // Without the refusal, a set started at TM1 would read "1000" here.
    EXPECT_EQ(readable(), "0000");
    zv::test::expectLoggedThrow<RuntimeError>([&] { analyser->tm1Data(); },
                                              "Hologram of 4x5 pixels refused: the set takes 4x6");
}

TEST_F(HologramsAnalyserTest, AClosedEmptySetGivesEmptyData)
{
    // An empty set is a valid one: each read gives an empty vector instead of a refusal, and the
    // later levels still open only through acceptance.
    recordSet(Level::OPD3, 0);
    EXPECT_TRUE(analyser->opd3Data().empty());
    EXPECT_TRUE(analyser->holograms().empty());
    analyser->acceptData(Level::OPD3);
    EXPECT_TRUE(analyser->meanCoherenceData().empty());
    analyser->acceptData(Level::CHECK);
    EXPECT_TRUE(analyser->polarData().empty());
}

TEST_F(HologramsAnalyserTest, EachStartLevelGivesItsResultsInArrivalOrder)
{
    constexpr int count = 6;
    for (Level level : allLevels) {
        SCOPED_TRACE(HologramsAnalyser::levelName(level));
        record = std::make_shared<FakeRecord>();
        analyser = makeAnalyser();
        recordSet(level, count);
        const auto holograms = analyser->holograms();
        ASSERT_EQ(holograms.size(), static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            const auto i = static_cast<std::size_t>(k);
            EXPECT_EQ(holograms[i].data()[0], k);
            switch (level) {
            case Level::TM1: {
                const auto tm1 = analyser->tm1Data();
                EXPECT_EQ(tm1[i].tiltX, k);
                EXPECT_EQ(tm1[i].tiltY, 2 * k);
                EXPECT_EQ(tm1[i].sum, 1);
                break;
            }
            case Level::OPD3: {
                const auto opd3 = analyser->opd3Data();
                // Hologram 3 is expected to give 0.03 and 3.5. The second value also shows that
                // the analyser asks for the path correction at this level, as the fake would
                // otherwise return NaN.
                EXPECT_FLOAT_EQ(opd3[i].meanCoherence, static_cast<float>(k) / 100);
                EXPECT_FLOAT_EQ(opd3[i].opdCorrection, static_cast<float>(k) + 0.5f);
                break;
            }
            case Level::CHECK:
                EXPECT_FLOAT_EQ(analyser->meanCoherenceData()[i], static_cast<float>(k) / 100);
                break;
            case Level::POLAR: {
                const auto polar = analyser->polarData();
                EXPECT_EQ(polar[i].carrierI, k);
                // 100 and 30 are the first and third values of the fixture's band-pass, passed
                // through by the fake chain.
                EXPECT_EQ(polar[i].carrierJ, 100);
                EXPECT_EQ(polar[i].residueCount, 30);
                EXPECT_NE(polar[i].polarImage, nullptr);
                break;
            }
            }
        }
        // Every hologram uploaded once, in order.
        EXPECT_EQ(record->uploads, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
}

TEST_F(HologramsAnalyserTest, TheHologramsShareTheReceivedPixels)
{
    analyser->reset(Level::TM1);
    const auto sent = hologram(9);
    analyser->addHologram(sent);
    analyser->closeHologramSet();
    const auto received = analyser->holograms();
    ASSERT_EQ(received.size(), 1u);
    // Equal addresses prove that the pixels were not copied. As sent is still alive, its memory
    // cannot have been reused for a copy.
    EXPECT_EQ(received[0].constData(), sent.constData());
}

TEST_F(HologramsAnalyserTest, AcceptedOpd3DataServeTheCheckWithoutNewWork)
{
    recordSet(Level::OPD3, 4);
    ASSERT_EQ(analyser->opd3Data().size(), 4u);
    // One calibration call for each hologram. The same count after the check has been read proves
    // that the coherence comes from the OPD3 results already held.
    EXPECT_EQ(record->calibCalls, 4);
    analyser->acceptData(Level::OPD3);
    const auto coherence = analyser->meanCoherenceData();
    EXPECT_EQ(coherence, (std::vector<float>{0.0f, 0.01f, 0.02f, 0.03f}));
    EXPECT_EQ(record->calibCalls, 4);
    EXPECT_EQ(record->uploads.size(), 4u);
}

TEST_F(HologramsAnalyserTest, PolarDataOfAnAcceptedSetComeFromItsUploadsOnceWithTheResetsBandPass)
{
    bandPassI = 77;
    recordSet(Level::OPD3, 3);
    bandPassI = 12; // read at the next reset only
    analyser->acceptData(Level::OPD3);
    analyser->acceptData(Level::CHECK);
    ASSERT_TRUE(analyser->hasData(Level::POLAR));
    // The set was recorded at OPD3, so this first read has to run the polar chain over the buffers
    // uploaded then. They still hold the markers, hence carriers 0, 1 and 2.
    const auto first = analyser->polarData();
    ASSERT_EQ(first.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(first[k].carrierI, static_cast<int>(k));
        EXPECT_EQ(first[k].carrierJ, 77);
    }
    // A second read reuses the derived data: the phase is already over the uploads.
    const auto second = analyser->polarData();
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(second[k].carrierI, first[k].carrierI);
        EXPECT_EQ(second[k].polarImage, first[k].polarImage);
    }
    // Three polar calls for three holograms after two reads. A repeated derivation would make it
    // six and turn the carriers into -1.
    EXPECT_EQ(record->polarImages.size(), 3u);
    EXPECT_EQ(record->uploads.size(), 3u);
    // One reset, one read: neither the constructor nor the later polar derivation asks for the
    // band-pass.
    EXPECT_EQ(bandPassReads, 1);
}

TEST_F(HologramsAnalyserTest, AResetHandsOutTheSameUploadBuffersAgain)
{
    recordSet(Level::POLAR, 3);
    const auto first = analyser->polarData();
    // The second set must take up this value at its reset, while keeping the buffers of the first.
    bandPassI = 55;
    recordSet(Level::POLAR, 3);
    const auto second = analyser->polarData();
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(second[k].polarImage, first[k].polarImage);
        EXPECT_EQ(second[k].carrierJ, 55);
    }
    EXPECT_EQ(record->made, 1);
    // The first set finds newly made chains, which need no rewind; only the second one rewinds.
    EXPECT_EQ(record->rewinds, 1);
}

TEST_F(HologramsAnalyserTest, ThePixelSizeBuildsTheCalibrationChainOnlyWhenItChanges)
{
    analyser = makeAnalyser(false);
    ASSERT_FALSE(analyser->pixelSize().has_value());
    analyser->setPixelSize(pixel()); // no chains yet: stored only
    EXPECT_EQ(record->made, 0);
    recordSet(Level::OPD3, 1);
    ASSERT_EQ(analyser->opd3Data().size(), 1u);
    // The stored size is used once the chains exist, so the calibration chain is built with the
    // first set.
    EXPECT_EQ(record->calibBuilds, 1);
    analyser->setPixelSize(pixel());
    EXPECT_EQ(record->calibBuilds, 1);
    analyser->setPixelSize(ReconstructionData::CameraPixelSize(Distance(4e-6), Distance(4e-6)));
    // With the chains already there, a changed size rebuilds at once, without waiting for another
    // set.
    EXPECT_EQ(record->calibBuilds, 2);
    EXPECT_DOUBLE_EQ(analyser->pixelSize()->width().value().count(), 4e-6);
}

TEST_F(HologramsAnalyserTest, WithoutAPixelSizeTheCalibrationLevelsFailTheSet)
{
    for (Level level : {Level::OPD3, Level::CHECK}) {
        SCOPED_TRACE(HologramsAnalyser::levelName(level));
        analyser = makeAnalyser(false);
        zv::test::LogCapture log;
        // Recording does not throw. The failure is kept and thrown by the read below, but it is
        // logged when it happens, so the capture has to start before this line.
        recordSet(level, 2);
        const auto read = [&] {
            if (level == Level::OPD3)
                analyser->opd3Data();
            else
                analyser->meanCoherenceData();
        };
        zv::test::expectThrowWithMessage<RuntimeError>(
            read, "Analysis of hologram 0 of the set failed: ProcChainHologramToCalibData has not been initialized");
        EXPECT_TRUE(log.contains(" ProcChainHologramToCalibData has not been initialized", spdlog::level::err));
        EXPECT_FALSE(analyser->hasData(level));
    }
}

TEST_F(HologramsAnalyserTest, AnUnknownStartLevelFailsTheSetAsNotImplemented)
{
    zv::test::LogCapture log;
    // reset() takes the unknown level without complaint; the set fails when its first hologram is
    // analysed.
    recordSet(static_cast<Level>(7), 1);
    zv::test::expectLoggedThrow<RuntimeError>([&] { analyser->holograms(); },
                                              "Analysis of hologram 0 of the set failed: Not implemented");
    EXPECT_TRUE(log.contains("HologramsAnalyser:", spdlog::level::err));
    EXPECT_TRUE(log.contains(" Not implemented", spdlog::level::err));
    EXPECT_EQ(readable(), "0000");
}

TEST_F(HologramsAnalyserTest, AChainFailingAtHologramKFailsTheWholeSet)
{
    for (Level level : allLevels) {
        SCOPED_TRACE(HologramsAnalyser::levelName(level));
        record = std::make_shared<FakeRecord>();
        record->failAt = 2;
        analyser = makeAnalyser();
        recordSet(level, 5);
        // The first 2 is the hologram's position in the set, the second its marker; recordSet()
        // makes them equal.
        const std::string cause = "Analysis of hologram 2 of the set failed: fake chain failed at 2";
        const std::function<void()> read = [&] {
            switch (level) {
            case Level::TM1:
                analyser->tm1Data();
                break;
            case Level::OPD3:
                analyser->opd3Data();
                break;
            case Level::CHECK:
                analyser->meanCoherenceData();
                break;
            case Level::POLAR:
                analyser->polarData();
                break;
            }
        };
        zv::test::expectLoggedThrow<RuntimeError>(read, cause);
        EXPECT_FALSE(analyser->hasData(level));
        zv::test::expectLoggedThrow<RuntimeError>([&] { analyser->holograms(); }, cause);
        // The holograms after the failed one were never processed.
        EXPECT_EQ(record->uploads, (std::vector<int>{0, 1, 2}));

        // The next set starts clean.
        {
            // The chains read failAt under this mutex during an upload, so it is changed under it
            // too.
            std::lock_guard lock(record->mutex);
            record->failAt.reset();
        }
        recordSet(level, 5);
        EXPECT_TRUE(analyser->hasData(level));
        EXPECT_EQ(analyser->holograms().size(), 5u);
    }
}

TEST_F(HologramsAnalyserTest, HologramsQueuedAsEventsArriveWhileTheOwnerWaits)
{
    QObject owner;
    constexpr int count = 8;
    analyser->reset(Level::TM1);
    analyser->addHologram(hologram(0));
    // The rest of the turn comes as queued events, handled only while the owner waits below.
    for (int k = 1; k < count; ++k) {
        QMetaObject::invokeMethod(
            &owner,
            [this, k] {
                analyser->addHologram(hologram(k));
                // The set is closed by the last event, so the wait below must go on running events
                // until then and not stop at the holograms already analysed.
                if (k == count - 1)
                    analyser->closeHologramSet();
            },
            Qt::QueuedConnection);
    }
    // Has to come before tm1Data(): holograms() waits for an open set to be closed, whereas
    // tm1Data() refuses an open set.
    const auto holograms = analyser->holograms();
    ASSERT_EQ(holograms.size(), static_cast<std::size_t>(count));
    const auto tm1 = analyser->tm1Data();
    ASSERT_EQ(tm1.size(), static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k)
        EXPECT_EQ(tm1[static_cast<std::size_t>(k)].tiltX, k);
}

TEST_F(HologramsAnalyserTest, TheOwnersEventsRunWhileItWaitsInTm1Data)
{
    QObject owner;
    std::mutex mutex;
    std::condition_variable handled;
    bool eventRan = false;
    bool workerGaveUp = false;
    // The worker, at hologram 3, posts an event to the owner and waits for it to run: a
    // blocked owner would leave it waiting until it gives up.
    record->beforeUpload = [&](int marker) {
        if (marker != 3)
            return;
        QMetaObject::invokeMethod(
            &owner,
            [&] {
                std::lock_guard lock(mutex);
                eventRan = true;
                handled.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(mutex);
        // The predicate covers an event that ran before this wait began, whose notification would
        // otherwise be missed. wait_for returns the predicate's last value, so false means that 60
        // s passed without the event.
        workerGaveUp = !handled.wait_for(lock, 60s, [&] { return eventRan; });
    };
    recordSet(Level::TM1, 6);
    const auto tm1 = analyser->tm1Data();
    EXPECT_EQ(tm1.size(), 6u);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(eventRan);
    EXPECT_FALSE(workerGaveUp);
}

TEST_F(HologramsAnalyserTest, TheWaitForTheWorkerTakesNoThreadOfQtsGlobalPool)
{
    // Every thread of Qt's global pool is busy until the test lets it go.
    QThreadPool* global = QThreadPool::globalInstance();
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int busy = 0;
    const int threads = global->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        global->start([&] {
            std::unique_lock lock(mutex);
            ++busy;
            changed.notify_all();
            // Waiting releases the mutex, so the other pool tasks can enter and count themselves
            // too; all of them then stay blocked until release is set.
            changed.wait(lock, [&] { return release; });
        });
    {
        std::unique_lock lock(mutex);
        // The analyser must not start before every pool thread is taken, or a free one could serve
        // its wait and hide the dependence.
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return busy == threads; }));
    }
    // May be called twice, by the timer and at the end of the test; the second call changes
    // nothing.
    const auto letGo = [&] {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    };
    // The worker goes on only once the owner runs its events: the owner waits for it then.
    QObject owner;
    bool ownerWaited = false;
    record->beforeUpload = [&](int marker) {
        if (marker != 0)
            return;
        std::promise<void> ran;
        QMetaObject::invokeMethod(
            &owner, [&] { ran.set_value(); }, Qt::QueuedConnection);
        // The posted event can only run if the owner handles events while the worker is held here,
        // so ready proves that the owner was really waiting.
        ownerWaited = ran.get_future().wait_for(60s) == std::future_status::ready;
    };
    // Should the wait need the global pool, the pool is let go after a while, so that the test ends.
    bool letGoByTheTimer = false;
    QTimer::singleShot(30s, &owner, [&] {
        letGoByTheTimer = true;
        letGo();
    });
    recordSet(Level::TM1, 3);
    const auto tm1 = analyser->tm1Data();
    EXPECT_EQ(tm1.size(), 3u);
    EXPECT_TRUE(ownerWaited);
    // A timer that fired would mean that the wait ended only after the pool had been let go.
    EXPECT_FALSE(letGoByTheTimer);
    letGo();
    // The pool tasks refer to this function's mutex, condition and flags, so they must have ended
    // before it returns. letGo() has to come first, or this would wait for ever.
    global->waitForDone();
}

/// Fails the test and ends the process when the guarded scope outlives its time.
class HangGuard
{
public:
    explicit HangGuard(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_mutex);
              // The predicate also covers a guarded scope that ends before this thread starts
              // waiting. A false result means that the time ran out with m_finished still unset.
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  ADD_FAILURE() << "still running after the time limit";
                  // A scope that hangs cannot be unwound from another thread, so the process is
                  // ended after the failure has been recorded.
                  std::abort();
              }
          })
    {
    }
    // Sets the flag under the lock, wakes the thread and joins it. Without the join, destroying a
    // running std::thread would terminate the process.
    ~HangGuard()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Declared last, so that the mutex, the condition and the flag exist before the thread starts
    // to use them.
    std::thread m_thread;
};

TEST_F(HologramsAnalyserTest, DestroyingWithAnOpenSetReturns)
{
    HangGuard guard(60s);
    // Open without holograms: no worker.
    analyser->reset(Level::TM1);
    // With the dot this destroys the analyser, while the arrow above opens a set on it.
    analyser.reset();
    // Open with holograms queued and a worker waiting for more.
    analyser = makeAnalyser();
    analyser->reset(Level::OPD3);
    for (int k = 0; k < 4; ++k)
        analyser->addHologram(hologram(k));
    analyser.reset();
    // Holds whether or not the worker got as far as making its chains before the analyser went: 0
    // and 0, or 1 and 1.
    EXPECT_EQ(record->made, record->destroyed);
}

TEST_F(HologramsAnalyserTest, AResetOfAnOpenSetEndsItsWorkerFirst)
{
    HangGuard guard(60s);
    analyser->reset(Level::TM1);
    for (int k = 0; k < 4; ++k)
        analyser->addHologram(hologram(k));
    // The open set's holograms, marked 0 to 3, must leave nothing behind: the new set gives
    // exactly two results, marked 20 and 21.
    analyser->reset(Level::POLAR);
    analyser->addHologram(hologram(20));
    analyser->addHologram(hologram(21));
    analyser->closeHologramSet();
    const auto polar = analyser->polarData();
    ASSERT_EQ(polar.size(), 2u);
    EXPECT_EQ(polar[0].carrierI, 20);
    EXPECT_EQ(polar[1].carrierI, 21);
}

TEST_F(HologramsAnalyserTest, InvalidatedDataStayUnreadableWhileTheWorkerFinishesItsSet)
{
    analyser->reset(Level::TM1);
    for (int k = 0; k < 3; ++k)
        analyser->addHologram(hologram(k));
    // Invalidation concerns the data only. The set stays open, can be closed as usual, and its
    // holograms remain available.
    analyser->invalidateData();
    analyser->closeHologramSet();
    EXPECT_EQ(readable(), "0000");
    EXPECT_EQ(analyser->holograms().size(), 3u);
    // The analysis ran to the end for all three holograms, yet its finished results do not make
    // the level readable again.
    EXPECT_EQ(record->tm1Calls, 3);
}

} // namespace
} // namespace zv::devices::test
