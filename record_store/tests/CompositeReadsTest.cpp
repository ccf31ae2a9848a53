// The read operations that combine statement groups, on a real file: a parent result (1), its
// derived result (2) and an unrelated one (3), read through a real read transaction.

#include "ResultRows.h"
#include "sqlite3/Sqlite3SegmentationReadTransaction.h"
#include "sqlite3/TransactionLock.h"
#include "sqlite3/statement/AcquisitionMetadata.h"
#include "sqlite3/statement/SegmentationColormaps.h"
#include "sqlite3/statement/SegmentationFluo.h"
#include "sqlite3/statement/SegmentationMasks.h"
#include "sqlite3/statement/SegmentationMetrics.h"

#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/ProcessUtils.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::storage {
namespace {

using zv::test::expectLoggedThrow;
using zv::test::expectThrowWithMessage;
using zv::test::LogCapture;

// Builds one record file holding three results, opens a single read transaction on it and checks
// what the combined read operations return, fall back to, log or throw. The fixture's constructor
// writes locations, MIPs, results, populations, colormaps, masks, metric values and the
// acquisition settings, and opens the transaction last. Tests that need more rows add them
// afterwards through the same database handle, so the open transaction sees them. Expected values
// follow from the ids, cycles and labels chosen in the fixture, so a change to its rows shifts the
// expectations of several tests at once.
const ResultId PARENT{1};
const ResultId CHILD{2};
const ResultId OTHER{3};

/// Locations of the file: A (well A1, MIPs at cycles 0 and 1), B (well B1, MIP at cycle 2),
/// C (well F6, outside every area of the settings, MIP at cycle 7), D (well C2, not in the file).
Location locationA()
{
    // WellAddress takes the column first and then the row, both counted from 0. The letter of the
    // well name is the column and the digit the row, so B1 is (1, 0) and C2 is (2, 1).
    return Location(WellAddress(0, 0, "A1"), Position(), 1, "A", "A");
}
Location locationB()
{
    return Location(WellAddress(1, 0, "B1"), Position(), 1, "B", "B");
}
Location locationC()
{
    // Column 5 and row 5 both lie outside the areas built by area(), which end at row 3. This is
    // what makes the settings refuse this location once its MIP falls into a result's cycles.
    return Location(WellAddress(5, 5, "F6"), Position(), 1, "C", "C");
}
Location locationD()
{
    return Location(WellAddress(2, 1, "C2"), Position(), 3, "D", "D");
}

// A 2 x 2 mask whose four pixels all carry the label. Reading the first pixel is therefore enough
// to tell which of the stored masks came back.
MaskImage maskOf(unsigned short label)
{
    MaskImage mask({2, 2});
    std::fill(mask.data(), mask.data() + 4, label);
    return mask;
}

// A 3 x 2 image whose six pixels count up from the given value, so 50 gives 50 to 55 and the first
// pixel identifies the image. Starting values above 250 would wrap around in the cast. The
// annotations name location A whatever measure point the image is later stored under.
statement::FluoFrame fluoFrame(FluoChannel channel, unsigned char first)
{
    const FluoAnnotations annotations(
        FluoParameters(channel, 2, FluoParameters::Seconds(0.25), 40, 60, DistanceMicrometres(1.5)),
        annotations::Annotations(annotations::Annotations::Seconds(1.0), locationA(), 17, 3));
    auto pixels = std::make_unique<unsigned char[]>(6);
    for (std::size_t i = 0; i < 6; ++i)
        pixels[i] = static_cast<unsigned char>(first + i);
    // The frame takes over the pixel buffer, so the pointer must not be used after this line.
    return statement::FluoFrame({3, 2}, std::move(pixels), annotations);
}

// An area spanning the given columns, both ends included, and rows 0 to 3. With columns 1 to 2 it
// holds B1 and C2; F6 is outside for any columns, because its row is 5.
acquisition::ParametrizedArea area(const std::string& name, int columnMin, int columnMax)
{
    return acquisition::ParametrizedArea(name, acquisition::GridScan(), 1, FluoParametersList(),
                                         WellAddress(columnMin, 0, ""), WellAddress(columnMax, 3, ""),
                                         acquisition::ParametrizedArea::UserAnnotations());
}

/// Stored order: B, C, A, D (D is not in the file); areas "Right" (columns B to C), "Unused" (column H), "Left" (column
/// A).
AcquisitionSettings storedSettings()
{
    AcquisitionSettings settings(AcquisitionSettings::Seconds(60), 12, 9, "water", RIType(1.333), true,
                                 "/data/plate.xvol", LocationList(), WellPlate(), false,
                                 acquisition::ParametrizedAreaList());
    // B comes before A here although A has the smaller location id and the earlier well. An answer
    // of B1, A1 therefore shows that the stored order is kept, not the order of the location rows.
    settings.locations().push_back(locationB());
    settings.locations().push_back(locationC());
    settings.locations().push_back(locationA());
    settings.locations().push_back(locationD());
    // "Unused" holds none of the four locations and stands between the other two, so the filter
    // has to drop an area from the middle while keeping "Right" ahead of "Left".
    settings.areas() = acquisition::ParametrizedAreaList(
        std::vector<acquisition::ParametrizedArea>{area("Right", 1, 2), area("Unused", 7, 7), area("Left", 0, 0)});
    return settings;
}

// Gives each test a freshly written file and an open read transaction on it. Helpers called from
// the constructor write the common rows; addPreview, setCycles and addFluo are called by single
// tests for rows the others don't want.
class CompositeReadsTest : public ::testing::Test
{
protected:
    CompositeReadsTest()
    {
        tests::setTestingWellplatesFolder(system::binFolder() / "wellplates");
        // Arguments are the location id, column and row, then a last value that is 1 for all
        // three. Location D gets no row, which is what the tests on unknown locations rely on.
        m_file.addLocation(1, 0, 0, 1);
        m_file.addLocation(2, 1, 0, 1);
        m_file.addLocation(3, 5, 5, 1);
        // Arguments are the MIP id, the location id and the cycle. Measure point ids in the
        // expectations are these MIP ids: 1 and 2 are A at cycles 0 and 1, 3 is B at cycle 2, and
        // 4 is C at cycle 7.
        m_file.addMip(1, 1, 0);
        m_file.addMip(2, 1, 1);
        m_file.addMip(3, 2, 2);
        m_file.addMip(4, 3, 7);
        m_file.addResult(1);
        // The second argument is the parent, so result 2 derives from result 1. Results 1 and 3
        // have none, which ends every fallback that starts from them.
        m_file.addResult(2, 1);
        m_file.addResult(3);
        // Pairs of result and population. Populations 1 and 2 exist in both parent and child, 3 in
        // the parent alone and 7 in the child alone, which covers the cases a fallback has to tell
        // apart.
        for (const auto& [result, population] : {std::pair{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 7}, {3, 1}})
            m_file.addPopulation(result, population);
        // Must follow the populations: the colormaps are attached with UPDATE statements, which
        // would match no row and change nothing if the populations came later.
        addColormaps();
        // The helper is a void method because the ASSERT macros return from the function they
        // stand in, which a constructor does not allow. A failed assertion there ends the helper,
        // while the constructor goes on.
        addMasks();
        addMetricValues();
        statement::AcquisitionMetadata(m_file.db())
            .store(storedSettings(), CalibQualitiesList(), 0.125,
                   boost::local_time::local_date_time(boost::posix_time::ptime(boost::gregorian::date(2024, 1, 2)),
                                                      boost::local_time::time_zone_ptr()),
                   acquisition::PauseInformationList());
        // The shared lock is taken here, before the transaction receives the lock object. The
        // fixture itself has no matching unlock.
        m_lock->lockShared();
        m_transaction = std::make_unique<Sqlite3SegmentationReadTransaction>(m_file.db(), m_lock);
    }

    ~CompositeReadsTest() override
    {
        // Ends the transaction explicitly while the test wellplates folder is still set. Left to
        // member destruction, it would end after the destructor's body, with the folder already
        // changed.
        m_transaction.reset();
        tests::setTestingWellplatesFolder(boost::filesystem::path());
    }

    /// Population 2 of the parent shows "red;green" as bullets, population 3 of the parent "blue".
    void addColormaps()
    {
        statement::SegmentationColormaps colormaps(m_file.db());
        const auto bullets = colormaps.insert(Colormap({"red", "green"}, {"live", "dead"}, "Bullets"));
        const auto blue = colormaps.insert(Colormap({"blue"}, {}, "Colorbar"));
        // The result id in the condition matters: the child also has a population 2, and it must
        // stay without a colormap for the case in which the parent is not asked.
        m_file.run("UPDATE population SET colormap_id = " + std::to_string(bullets)
                   + " WHERE result_id = 1 AND id = 2;");
        m_file.run("UPDATE population SET colormap_id = " + std::to_string(blue) + " WHERE result_id = 1 AND id = 3;");
    }

    /// Mask 1: parent, population 1, A at cycle 0 (label 1), objects 1, 2, 3 of the parent's
    /// population 1 and 1, 3 of the child's population 7. Mask 2: child, population 2, A at cycle 0
    /// (label 2), object 4. Mask 3: parent, population 1, B at cycle 2 (label 3), no object of the child.
    void addMasks()
    {
        statement::SegmentationMasks masks(m_file.db());
        const MaskId first = masks.insert(PARENT, LocationId(1), CycleId(0), PopulationId(1), "", maskOf(1));
        const MaskId second = masks.insert(CHILD, LocationId(1), CycleId(0), PopulationId(2), "", maskOf(2));
        // No objects are linked to this mask, so its id is not kept. It can be found through its
        // result, population, location and cycle, but not through objects of the child.
        masks.insert(PARENT, LocationId(2), CycleId(2), PopulationId(1), "", maskOf(3));
        for (const std::int64_t object : {1, 2, 3})
            ASSERT_TRUE(masks.insertObject(PARENT, first, PopulationId(1), object));
        // The mask row belongs to the parent while these objects belong to the child. This link
        // lets a search for the source of the child's population 7 arrive at the parent's mask;
        // object 2 is left out so that filtering by object is visible.
        for (const std::int64_t object : {1, 3})
            ASSERT_TRUE(masks.insertObject(CHILD, first, PopulationId(7), object));
        ASSERT_TRUE(masks.insertObject(CHILD, second, PopulationId(2), 4));
    }

    /// Metrics 3 "Area", 5 "Perimeter", 7 "Volume". The parent's population 1 has Area of
    /// objects 1, 2, 3 (10, 20, 30) and Perimeter of object 1 on MIP 1; the child's population 1
    /// has Perimeter and Volume of object 1 on MIP 2.
    void addMetricValues()
    {
        m_file.run("INSERT INTO metric (id, name, unit, ascii_unit) VALUES (3, 'Area', 'um2', 'um2'), "
                   "(5, 'Perimeter', 'um', 'um'), (7, 'Volume', 'um3', 'um3');");
        // Fixes the population to 1 for all values, so the parent's and the child's entries differ
        // just in result, MIP, metric, object and number.
        const auto value = [](ResultId result, std::int64_t mip, std::int64_t metric, std::int64_t object,
                              double number) {
            return MetricValueEntry{result, mip, PopulationId(1), MetricId(metric), CellIndex(object), number};
        };
        statement::SegmentationMetrics(m_file.db())
            .insertValues({value(PARENT, 1, 3, 1, 10.0), value(PARENT, 1, 3, 2, 20.0), value(PARENT, 1, 3, 3, 30.0),
                           value(PARENT, 1, 5, 1, 1.5), value(CHILD, 2, 5, 1, 2.5), value(CHILD, 2, 7, 1, 3.5)});
    }

    /// A 3 x 2 grey PNG preview of the MIP.
    void addPreview(std::int64_t mipId)
    {
        QImage image(3, 2, QImage::Format_Grayscale8);
        image.fill(7);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        sqlite3_stmt* insert = nullptr;
        // If preparing fails, the statement pointer stays null, so leaving the method here leaks
        // nothing.
        ASSERT_EQ(sqlite3_prepare_v2(m_file.db(), "INSERT INTO blob_mip_preview (mip_id, data) VALUES (?1, ?2);", -1,
                                     &insert, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(insert, 1, mipId);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the PNG bytes, so the statement does
        // not depend on how long the local array lives.
        sqlite3_bind_blob(insert, 2, png.constData(), int(png.size()), SQLITE_TRANSIENT);
        // An EXPECT and not an ASSERT, so that a failed insert still reaches the finalize call
        // below. An unfinalized statement would keep the connection from closing properly.
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
    }

    // Rewrites the cycle range of an existing result row; an unknown id would change nothing.
    // Calling it again replaces the former range, which lets one test run through many ranges with
    // the same open transaction. Values are written unchecked, so ranges that run backwards or lie
    // beyond the cycle numbers can be stored on purpose.
    void setCycles(ResultId result, std::int64_t first, std::int64_t last, std::int64_t stride = 1)
    {
        m_file.run("UPDATE segmentation_result SET cycle_first = " + std::to_string(first)
                   + ", cycle_last = " + std::to_string(last) + ", cycle_stride = " + std::to_string(stride)
                   + " WHERE id = " + std::to_string(result.value()) + ";");
    }

    // Stores one fluorescence image for a MIP id and channel. The pixels start at the given value,
    // so a test can recognise the image by its first pixel.
    void addFluo(std::int64_t measurePoint, FluoChannel channel, unsigned char first)
    {
        statement::SegmentationFluo fluo(m_file.db());
        FluoEntry entry;
        entry.measurePointId = measurePoint;
        // The entry refers to the channel by its database id, so the id has to be looked up before
        // the row is inserted.
        entry.channelId = fluo.channelIdOf(channel);
        entry.std = 1.0;
        entry.image = fluoFrame(channel, first);
        fluo.insertFluo(entry);
    }

    // Declared first and so destroyed last: the database handle the transaction works on outlives
    // both the transaction and the lock.
    test::ResultFile m_file;
    std::shared_ptr<TransactionLock> m_lock = std::make_shared<TransactionLock>();
    std::unique_ptr<SegmentationReadTransaction> m_transaction;
};

// Ids of the entries from one position up to, but not including, another, sorted. Sorting leaves
// the order inside a group open while the positions still check which group comes first. An end
// beyond the list is cut off, so 10 simply means all entries of a short list.
std::vector<std::int64_t> metricIds(const std::vector<MetricEntry>& entries, std::size_t from, std::size_t to)
{
    std::vector<std::int64_t> ids;
    for (std::size_t i = from; i < to && i < entries.size(); ++i)
        ids.push_back(entries[i].id.value());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Id and name of each entry as one string, such as "7 population 7". The order is kept on purpose,
// since the tests check that the parent's populations precede the child's.
std::vector<std::string> namesOf(const std::vector<PopulationEntry>& entries)
{
    std::vector<std::string> names;
    for (const PopulationEntry& entry : entries)
        names.push_back(std::to_string(entry.id.value()) + " " + entry.name);
    return names;
}

// Turns the cell indices into plain integers so that the values compare with literal pairs.
// Nothing is sorted, so the order in which the transaction returns the objects is checked too.
std::vector<std::pair<std::int64_t, double>> plain(const std::vector<std::pair<CellIndex, double>>& values)
{
    std::vector<std::pair<std::int64_t, double>> result;
    for (const auto& [index, value] : values)
        result.emplace_back(index.value(), value);
    return result;
}

// The parent has metrics 3 and 5 for population 1 and the child 5 and 7. The child's answer joins
// both lists without merging, giving four entries in which 5 appears twice.
TEST_F(CompositeReadsTest, ResultMetricsListTheParentsFirstAndKeepDuplicates)
{
    const std::vector<MetricEntry> ofChild = m_transaction->getResultMetrics(CHILD, PopulationId(1));
    // Has to stop the test on failure: metricIds cuts off short lists, so the slices below are
    // meaningful just when there are exactly four entries.
    ASSERT_EQ(ofChild.size(), 4u);
    EXPECT_EQ(metricIds(ofChild, 0, 2), (std::vector<std::int64_t>{3, 5}));
    EXPECT_EQ(metricIds(ofChild, 2, 4), (std::vector<std::int64_t>{5, 7}));

    EXPECT_EQ(metricIds(m_transaction->getResultMetrics(PARENT, PopulationId(1)), 0, 10),
              (std::vector<std::int64_t>{3, 5}));
    // The unrelated result has population 1 but no metric values, and no parent to borrow from.
    EXPECT_TRUE(m_transaction->getResultMetrics(OTHER, PopulationId(1)).empty());
}

// With the parent included, populations 1 and 2 are listed twice, once for each result, because
// they are separate rows that share an id. For a result without a parent the flag adds nothing.
TEST_F(CompositeReadsTest, PopulationsWithAndWithoutTheParent)
{
    EXPECT_EQ(namesOf(m_transaction->getPopulations(CHILD, true)),
              (std::vector<std::string>{"1 population 1", "2 population 2", "3 population 3", "1 population 1",
                                        "2 population 2", "7 population 7"}));
    EXPECT_EQ(namesOf(m_transaction->getPopulations(CHILD, false)),
              (std::vector<std::string>{"1 population 1", "2 population 2", "7 population 7"}));
    EXPECT_EQ(namesOf(m_transaction->getPopulations(OTHER, true)), (std::vector<std::string>{"1 population 1"}));
}

// The second and third cases differ in the flag alone: population 3 is missing from the child, so
// it is either the empty entry or the parent's. A population found in neither result gives the
// empty entry, not an exception.
TEST_F(CompositeReadsTest, PopulationFallsBackToTheParentOnceWhenAsked)
{
    // The answer for "not found": id -1, an empty name and false.
    const PopulationEntry none{PopulationId(-1), "", false};
    struct Case
    {
        ResultId result;
        std::int64_t population;
        bool fallBack;
        PopulationEntry expected;
    };
    const Case cases[] = {
        {CHILD, 7, false, {PopulationId(7), "population 7", true}},
        {CHILD, 3, false, none},
        {CHILD, 3, true, {PopulationId(3), "population 3", true}},
        {CHILD, 9, true, none},
        {OTHER, 3, true, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.result.value()) + "/" + std::to_string(c.population) + "/"
                     + std::to_string(c.fallBack));
        EXPECT_EQ(m_transaction->getPopulation(c.result, PopulationId(c.population), c.fallBack), c.expected);
    }
    // The parent lookup of a result that does not exist fails, and that failure is the caller's.
    EXPECT_THROW(m_transaction->getPopulation(ResultId(42), PopulationId(1), true), RuntimeError);
}

// The choice depends on whether the population exists in the result, not on whether it has a
// colormap. The child's population 2 exists without one and gets the default, although the
// parent's population 2 has bullets; population 3 does not exist in the child, so the parent's
// blue colorbar is used.
TEST_F(CompositeReadsTest, ColormapOfThePopulationOrOfTheParentOrTheDefault)
{
    struct Case
    {
        const char* what;
        std::int64_t population;
        ResultId result;
        std::vector<std::string> colors;
        Colormap::Type type;
    };
    const Case cases[] = {
        {"its own", 2, PARENT, {"red", "green"}, Colormap::Bullets},
        {"none of its own: the parent is not asked", 2, CHILD, {}, Colormap::None},
        {"not in the result: the parent's", 3, CHILD, {"blue"}, Colormap::Colorbar},
        {"in neither", 9, CHILD, {}, Colormap::None},
        {"not in a result without parent", 3, OTHER, {}, Colormap::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Colormap colormap = m_transaction->getColormap(PopulationId(c.population), c.result);
        EXPECT_EQ(colormap.colors(), c.colors);
        EXPECT_EQ(colormap.type(), c.type);
    }
    EXPECT_EQ(m_transaction->getColormap(PopulationId(2), PARENT).legends(),
              (std::vector<std::string>{"live", "dead"}));
}

TEST_F(CompositeReadsTest, BioPopulationValuesFallBackToTheParentsValues)
{
    // The child's population 7 keeps no values of its own: the parent's AI population 1 has them
    // for objects 1 and 3.
    EXPECT_EQ(
        plain(m_transaction->getBioPopulationMetricValues(CHILD, PopulationId(7), PopulationId(1), 1, MetricId(3))),
        (std::vector<std::pair<std::int64_t, double>>{{1, 10.0}, {3, 30.0}}));
    // The result's own values come first and end the search.
    EXPECT_EQ(
        plain(m_transaction->getBioPopulationMetricValues(PARENT, PopulationId(1), PopulationId(1), 1, MetricId(3))),
        (std::vector<std::pair<std::int64_t, double>>{{1, 10.0}, {2, 20.0}, {3, 30.0}}));
    EXPECT_TRUE(
        m_transaction->getBioPopulationMetricValues(OTHER, PopulationId(1), PopulationId(1), 1, MetricId(3)).empty());
    // The parent's Area values are all on MIP 1, so asking for MIP 2 finds nothing in either
    // result and gives an empty list.
    EXPECT_TRUE(
        m_transaction->getBioPopulationMetricValues(CHILD, PopulationId(7), PopulationId(1), 2, MetricId(3)).empty());
}

// Looks up ids from a location or from a location id and a cycle. Two kinds of miss throw alike: a
// location that has no row, and a known location without a MIP at that cycle.
TEST_F(CompositeReadsTest, LocationIdsAndMipIds)
{
    EXPECT_EQ(m_transaction->getLocationId(locationB()), LocationId(2));
    EXPECT_THROW(m_transaction->getLocationId(locationD()), RuntimeError);
    EXPECT_EQ(m_transaction->getMipId(locationA(), CycleId(1)), 2);
    EXPECT_EQ(m_transaction->getMipIdByLocationId(LocationId(2), CycleId(2)), 3);
    EXPECT_THROW(m_transaction->getMipId(locationD(), CycleId(0)), RuntimeError);
    EXPECT_THROW(m_transaction->getMipIdByLocationId(LocationId(1), CycleId(5)), RuntimeError);
}

// The negative cases cover a miss at each stage of the lookup: an unknown location, a known
// location without a measure point at the cycle, and a measure point without the wanted mask or
// channel. All must answer false, where the corresponding get operations throw.
TEST_F(CompositeReadsTest, ExistenceQuestionsNeverThrow)
{
    addFluo(1, FluoChannel::GFP, 1);
    struct Case
    {
        const char* what;
        std::function<bool()> ask;
        bool expected;
    };
    const Case cases[] = {
        {"MIP", [&] { return m_transaction->hasMip(locationA(), CycleId(1)); }, true},
        {"MIP at another cycle", [&] { return m_transaction->hasMip(locationA(), CycleId(2)); }, false},
        {"MIP of a location not in the file", [&] { return m_transaction->hasMip(locationD(), CycleId(0)); }, false},
        {"mask", [&] { return m_transaction->hasMask(CHILD, PopulationId(2), locationA(), CycleId(0)); }, true},
        {"mask of another population",
         [&] { return m_transaction->hasMask(CHILD, PopulationId(7), locationA(), CycleId(0)); }, false},
        {"mask of a location not in the file",
         [&] { return m_transaction->hasMask(CHILD, PopulationId(2), locationD(), CycleId(0)); }, false},
        {"fluorescence", [&] { return m_transaction->hasFluoImage(locationA(), CycleId(0), FluoChannel::GFP); }, true},
        {"fluorescence of another channel",
         [&] { return m_transaction->hasFluoImage(locationA(), CycleId(0), FluoChannel::DAPI); }, false},
        {"fluorescence without measure point",
         [&] { return m_transaction->hasFluoImage(locationA(), CycleId(9), FluoChannel::GFP); }, false},
        {"fluorescence of a location not in the file",
         [&] { return m_transaction->hasFluoImage(locationD(), CycleId(0), FluoChannel::GFP); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of the expected answer, so a question that throws fails the
        // comparison below as well and cannot pass by a leftover value.
        bool answer = !c.expected;
        EXPECT_NO_THROW(answer = c.ask());
        EXPECT_EQ(answer, c.expected);
    }
    // Closed: still an answer, not an exception.
    m_transaction->close();
    // The same question was answered with true while the transaction was open, so the false below
    // comes from closing it.
    bool answer = true;
    EXPECT_NO_THROW(answer = m_transaction->hasMip(locationA(), CycleId(1)));
    EXPECT_FALSE(answer);
}

TEST_F(CompositeReadsTest, MipWithItsDeviationOrEmptyWithOneErrorLine)
{
    const auto mip = m_transaction->getMip(locationA(), CycleId(0));
    ASSERT_TRUE(mip.has_value());
    const statement::MipFrame expected = test::sampleMip(3, 2);
    ASSERT_EQ(mip->first.dims(), expected.dims());
    // Compares the six floats of the 3 x 2 image byte by byte, so even a rounding difference in
    // storage would show.
    EXPECT_EQ(std::memcmp(mip->first.data(), expected.data(), 6 * sizeof(float)), 0);
    EXPECT_DOUBLE_EQ(mip->second, 0.5);

    // Capturing starts after the successful read, and the counts are taken before the read of
    // location D below. They therefore cover exactly one failed call.
    LogCapture log;
    EXPECT_FALSE(m_transaction->getMip(locationA(), CycleId(5)).has_value());
    EXPECT_EQ(log.matching("Could not load MIP with location: " + locationA().str() + " and cycle: 5").size(), 1u);
    // The shorter text would also match a second line with another wording of the details, so
    // together with the check above it proves that the one failure was logged once.
    EXPECT_EQ(log.matching("Could not load MIP").size(), 1u);
    EXPECT_FALSE(m_transaction->getMip(locationD(), CycleId(0)).has_value());
}

// The annotations are compared in serialized form, which covers all the properties that are
// written out. Both reads throw when the location and cycle lead to no MIP.
TEST_F(CompositeReadsTest, MipAnnotationsAndPreviewByMeasurePoint)
{
    const statement::MipFrame expected = test::sampleMip(3, 2);
    EXPECT_EQ(propertyToByteArray(m_transaction->getMipAnnotations(LocationId(1), CycleId(1))),
              propertyToByteArray(expected.annotations()));
    // MIP 3 is location B at cycle 2, the pair asked for in the next line.
    addPreview(3);
    EXPECT_EQ(m_transaction->getMipPreview(locationB(), CycleId(2)).first.size(), QSize(3, 2));
    EXPECT_THROW(m_transaction->getMipAnnotations(LocationId(1), CycleId(2)), RuntimeError);
    EXPECT_THROW(m_transaction->getMipPreview(locationD(), CycleId(2)), RuntimeError);
}

// Cycles run from first to last in steps of the stride. With 0 to 2 by 2, cycles 0 and 2 are asked
// for, giving MIP 1 of A and MIP 3 of B but not MIP 2 at cycle 1. A range that runs backwards, or
// a stride of zero or less, gives no MIPs and no error.
TEST_F(CompositeReadsTest, AllMipsOfLocationsOverTheCyclesOfARange)
{
    LocationList locations;
    locations.push_back(locationA());
    locations.push_back(locationB());
    struct Case
    {
        CycleRange range;
        std::vector<std::int64_t> measurePoints;
    };
    // The lowest 64-bit value is even, so steps of 2 from it meet cycles 0 and 2 but not 1. In the
    // case with the highest value as stride, the range holds cycle 1 alone, since a second step
    // would overflow.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {{0, 2, 1}, {1, 2, 3}},
        {{0, 2, 2}, {1, 3}},
        {{1, 1, 1}, {2}},
        {{5, 1, 1}, {}},
        {{0, 2, 0}, {}},
        {{0, 2, -1}, {}},
        // Spans no list could hold: only the cycles stored in them are asked for.
        {{0, highest, 1}, {1, 2, 3}},
        {{lowest, highest, 2}, {1, 3}},
        {{1, highest, highest}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.str());
        std::vector<std::int64_t> found;
        for (const MipEntry& entry : m_transaction->getAllMips(locations, c.range))
            found.push_back(entry.measurePointId);
        // Sorted because the order in which the MIPs arrive is not part of what is checked.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.measurePoints);
    }
}

// The single and the list reads differ on a measure point without images: asking for one channel
// throws, while asking for all of them gives an empty list. Both kinds need a location that is in
// the file.
TEST_F(CompositeReadsTest, FluorescenceImagesOfALocationAndCycle)
{
    addFluo(1, FluoChannel::GFP, 1);
    addFluo(1, FluoChannel::DAPI, 50);
    addFluo(3, FluoChannel::GFP, 100);
    const statement::FluoFrame image = m_transaction->getFluoImage(locationA(), CycleId(0), FluoChannel::DAPI);
    ASSERT_EQ(image.dims(), (fluoFrame(FluoChannel::DAPI, 50).dims()));
    // The GFP image of the same measure point starts at 1, so 50 shows that the channel was
    // respected.
    EXPECT_EQ(image.data()[0], 50);
    EXPECT_EQ(m_transaction->getFluoImages(locationA(), CycleId(0)).size(), 2u);
    EXPECT_TRUE(m_transaction->getFluoImages(locationA(), CycleId(1)).empty());
    // A measure point without that image: the statement layer's failure comes through.
    EXPECT_THROW(m_transaction->getFluoImage(locationA(), CycleId(1), FluoChannel::GFP), std::exception);
    EXPECT_THROW(m_transaction->getFluoImages(locationD(), CycleId(0)), RuntimeError);

    LocationList locations;
    locations.push_back(locationA());
    locations.push_back(locationB());
    // A multiset keeps repeated ids: measure point 1 has two channels and must be counted twice,
    // which a plain set would hide.
    std::multiset<std::int64_t> points;
    for (const FluoEntry& entry : m_transaction->getAllFluos(locations, CycleRange{0, 2, 1}))
        points.insert(entry.measurePointId);
    EXPECT_EQ(points, (std::multiset<std::int64_t>{1, 1, 3}));
    points.clear();
    for (const FluoEntry& entry :
         m_transaction->getAllFluos(locations, CycleRange{0, std::numeric_limits<std::int64_t>::max(), 2}))
        points.insert(entry.measurePointId);
    EXPECT_EQ(points, (std::multiset<std::int64_t>{1, 1, 3}));
    std::size_t none = 0;
    for (const FluoEntry& entry : m_transaction->getAllFluos(locations, CycleRange{2, 0, 1})) {
        (void)entry;
        ++none;
    }
    EXPECT_EQ(none, 0u);
    locations.push_back(locationD());
    // The unknown location makes the call itself fail; no entry has to be read first, and the two
    // known locations in the list do not rescue it.
    EXPECT_THROW(m_transaction->getAllFluos(locations, CycleRange{0, 2, 1}), RuntimeError);
}

TEST_F(CompositeReadsTest, MaskOfAResultPopulationLocationAndCycle)
{
    const MaskEntry mask = m_transaction->getMask(CHILD, PopulationId(2), locationA(), CycleId(0));
    EXPECT_EQ(mask.resultId, CHILD);
    EXPECT_EQ(mask.locationId, LocationId(1));
    ASSERT_TRUE(mask.mask);
    EXPECT_EQ(mask.mask->data()[0], 2);
    // Objects of population 7 are linked to the parent's mask, yet this read throws: it looks for
    // a mask of the given result itself and leaves the fallback to getSourceMask.
    EXPECT_THROW(m_transaction->getMask(CHILD, PopulationId(7), locationA(), CycleId(0)), RuntimeError);
}

// The search goes in three steps: a mask of the result and population itself, then a mask that
// holds the objects of that population, then the mask of the parent's population 1. At B, cycle 2,
// the first two find nothing, so both populations 7 and 2 end at the mask with label 3.
TEST_F(CompositeReadsTest, SourceMaskOfTheResultOrOfItsParent)
{
    struct Case
    {
        const char* what;
        ResultId result;
        std::int64_t population;
        Location location;
        int cycle;
        ResultId maskResult;
        unsigned short label;
    };
    const Case cases[] = {
        {"the result's own mask", CHILD, 2, locationA(), 0, CHILD, 2},
        {"the parent's mask holding the result's objects", CHILD, 7, locationA(), 0, PARENT, 1},
        {"the parent's population 1 where no mask holds the objects", CHILD, 7, locationB(), 2, PARENT, 3},
        {"the parent's population 1, whatever population is asked", CHILD, 2, locationB(), 2, PARENT, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MaskEntry mask =
            m_transaction->getSourceMask(c.result, PopulationId(c.population), c.location, CycleId(c.cycle));
        EXPECT_EQ(mask.resultId, c.maskResult);
        ASSERT_TRUE(mask.mask);
        EXPECT_EQ(mask.mask->data()[0], c.label);
    }
}

// Result 3 has neither a mask nor a parent, so the search ends early. The specific reason must be
// logged before the general message that is also thrown, both at debug level.
TEST_F(CompositeReadsTest, SourceMaskOfAResultWithoutParentFailsAfterTheDebugLine)
{
    LogCapture log;
    expectThrowWithMessage<RuntimeError>(
        [&] { m_transaction->getSourceMask(OTHER, PopulationId(1), locationA(), CycleId(0)); },
        "Failed to fetch the source mask with resultId 3, populationId 1, loc A1 and cycle 0.");
    const auto lines = log.lines();
    // Finds the first line that contains the text, or the end if there is none. Both results point
    // into the same list, so comparing them compares the order of logging; the checks against the
    // end must come first, or a missing line would count as the last.
    const auto position = [&lines](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&text](const auto& line) { return line.text.find(text) != std::string::npos; });
    };
    const auto inner = position("No source mask could be found as segmentation_result with id 3 and it does not "
                                "have parent.");
    const auto outer = position("Failed to fetch the source mask with resultId 3");
    ASSERT_NE(inner, lines.end());
    ASSERT_NE(outer, lines.end());
    EXPECT_LT(inner, outer);
    EXPECT_TRUE(log.contains("No source mask could be found", spdlog::level::debug));
    EXPECT_TRUE(log.contains("Failed to fetch the source mask", spdlog::level::debug));
}

// Three different causes end in the same message, which names the request and not the cause. The
// well name in it comes from the location asked for, so it is present even for a location without
// a row.
TEST_F(CompositeReadsTest, SourceMaskFailsWithoutMaskMeasurePointOrLocation)
{
    struct Case
    {
        const char* what;
        Location location;
        int cycle;
        std::string well;
    };
    const Case cases[] = {
        {"a MIP, but no mask of the parent's population 1", locationA(), 1, "A1"},
        {"no measure point", locationB(), 0, "B1"},
        {"a location not in the file", locationD(), 0, "C2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectLoggedThrow<RuntimeError>(
            [&] { m_transaction->getSourceMask(CHILD, PopulationId(7), c.location, CycleId(c.cycle)); },
            "Failed to fetch the source mask with resultId 2, populationId 7, loc " + c.well + " and cycle "
                + std::to_string(c.cycle) + ".",
            spdlog::level::debug);
    }
}

// Keeps the locations that have a MIP at one of the result's cycles, in stored order, and then the
// areas that hold such a location. With cycles 2 to 6 that is B alone, so just "Right" stays; with
// 3 to 6 both lists are empty, and this is no error.
TEST_F(CompositeReadsTest, AcquisitionSettingsKeepTheLocationsWithAMipInTheResultsCyclesAndTheirAreas)
{
    struct Case
    {
        std::int64_t first;
        std::int64_t last;
        std::int64_t stride;
        std::vector<std::string> locations;
        std::vector<std::string> areas;
    };
    // Location B also has a MIP at a cycle above 2^31.
    m_file.addMip(5, 2, 4000000000);
    constexpr std::int64_t lastCycle = CycleRange::LAST_CYCLE_NUMBER;
    // The wide ranges are chosen to miss location C at cycle 7, which no area holds: one starts at
    // 8, the next takes even cycles alone. The last two hit cycle 4000000000 exactly, as
    // 3000000000 + 1000000000 and as 1 + 3999999999, the latter after meeting A at cycle 1.
    const Case cases[] = {
        {0, 0, 1, {"A1"}, {"Left"}},
        {0, 2, 1, {"B1", "A1"}, {"Right", "Left"}},
        {1, 2, 1, {"B1", "A1"}, {"Right", "Left"}},
        {2, 6, 1, {"B1"}, {"Right"}},
        {0, 2, 2, {"B1", "A1"}, {"Right", "Left"}},
        {3, 6, 1, {}, {}},
        {5, 0, 1, {}, {}},
        // Every cycle number, or most of them: the file's MIPs answer, not a list of the range.
        {8, lastCycle, 1, {"B1"}, {"Right"}},
        {0, lastCycle - 1, 2, {"B1", "A1"}, {"Right", "Left"}},
        {3000000000, lastCycle, 1000000000, {"B1"}, {"Right"}},
        {1, lastCycle, 3999999999, {"B1", "A1"}, {"Right", "Left"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + " by " + std::to_string(c.stride));
        setCycles(CHILD, c.first, c.last, c.stride);
        const AcquisitionSettings settings = m_transaction->getAcquisitionSettingsForResult(CHILD);
        std::vector<std::string> locations;
        for (const Location& location : settings.locations())
            locations.push_back(location.well().wellName());
        std::vector<std::string> areas;
        for (const acquisition::ParametrizedArea& kept : settings.areas())
            areas.push_back(kept.areaName().value());
        EXPECT_EQ(locations, c.locations);
        EXPECT_EQ(areas, c.areas);

        // Everything else is what the file stores.
        AcquisitionSettings expected = storedSettings();
        // The two filtered lists have been checked above. Copying them into the expected settings
        // leaves the comparison below to cover the remaining serialized properties.
        expected.locations() = settings.locations();
        expected.areas() = settings.areas();
        EXPECT_EQ(propertyToByteArray(settings), propertyToByteArray(expected));
    }
}

TEST_F(CompositeReadsTest, AcquisitionSettingsRefuseALocationWithAMipOutsideEveryArea)
{
    // Cycles 0 to 7 are the first range here to reach the MIP of C at well F6. D is in no area
    // test of this kind, as it has no MIP.
    setCycles(CHILD, 0, 7);
    expectLoggedThrow<std::out_of_range>([&] { m_transaction->getAcquisitionSettingsForResult(CHILD); },
                                         "No area holds location " + locationC().str());
}

// First and last must both lie within the cycle numbers, even when the range is empty. The last
// case runs backwards and holds no cycle, but is refused for its first value, unlike 5 to 0 in the
// test of the kept locations, which gives empty lists.
TEST_F(CompositeReadsTest, AcquisitionSettingsRefuseAResultReachingBeyondTheCycleNumbers)
{
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const CycleRange ranges[] = {
        {0, highest, 1},
        {0, CycleRange::LAST_CYCLE_NUMBER + 1, 1},
        {-1, 5, 1},
        {highest, 0, 1},
    };
    for (const CycleRange& range : ranges) {
        SCOPED_TRACE(range.str());
        setCycles(CHILD, range.first, range.last, range.stride);
        expectLoggedThrow<RuntimeError>([&] { m_transaction->getAcquisitionSettingsForResult(CHILD); },
                                        "Corrupt segmentation file: result 2 has " + range.str()
                                            + ", beyond the cycle numbers 0 to 4294967295");
    }
}

} // namespace
} // namespace zv::storage
