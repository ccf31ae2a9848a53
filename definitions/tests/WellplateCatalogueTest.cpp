#include "DefinitionsTestHelpers.h"

#include <definitions/stage/WellplateCatalogue.h>

#include <foundation/ProcessUtils.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <filesystem>
#include <thread>

namespace zv::stage {
namespace {

using test::messageOf;

const std::vector<std::string> SHIPPED_FILES = {"dish_35mm.json", "dish_holder_4x35mm.json", "wellplate_96_14mm.json",
                                                "wellplate_96_6mm.json"};

std::filesystem::path installedFolder()
{
    return std::filesystem::path(system::binFolder().string()) / "wellplates";
}

/// Each test starts with an empty plate table reading from its own folder.
class WellplateCatalogueTest : public ::testing::Test
{
protected:
    void SetUp() override { tests::setTestingWellplatesFolder(m_dir.path().string()); }
    void TearDown() override { tests::setTestingWellplatesFolder(boost::filesystem::path()); }

    void copyShipped(const std::vector<std::string>& names = SHIPPED_FILES) const
    {
        for (const auto& name : names)
            std::filesystem::copy_file(installedFolder() / name, m_dir / name);
    }

    test::TemporaryDir m_dir;
};

CoordinateSystem mountedCs()
{
    return CoordinateSystem(CoordinateSystem::CayleyVector(0.001, 0, 0),
                            Position(Distance(0.1), Distance(0.05), Distance(0.002)), WellplateType::WP_6mm,
                            IncubatorType::NS);
}

TEST_F(WellplateCatalogueTest, InstalledFilesHoldTheFourModelsInUuidOrder)
{
    tests::setTestingWellplatesFolder(boost::filesystem::path());
    const WellplateCatalogue catalogue(mountedCs());
    ASSERT_EQ(catalogue.size(), 4u);
    std::vector<boost::uuids::uuid> order;
    for (const auto& [uuid, plate] : catalogue) {
        order.push_back(uuid);
        EXPECT_EQ(plate.coordinates(), mountedCs());
        EXPECT_TRUE(plate.isValid()) << plate.wp_name().value();
        EXPECT_EQ(plate.version(), 1);
    }
    EXPECT_EQ(order,
              (std::vector<boost::uuids::uuid>{WellplateCatalogue::model1Dish, WellplateCatalogue::model96Wells6mm,
                                               WellplateCatalogue::model96Wells14mm, WellplateCatalogue::model4Dish}));
    EXPECT_EQ(catalogue.at(WellplateCatalogue::model4Dish).wp_name().value(), "4 Dish");
    EXPECT_EQ(catalogue.coordinates(), mountedCs());
}

TEST_F(WellplateCatalogueTest, EveryShippedPlateConvertsItsFirstAndLastWell)
{
    copyShipped();
    const WellplateCatalogue catalogue(CoordinateSystem(CoordinateSystem::CayleyVector(0, 0, 0), Position(),
                                                        WellplateType::WP_14mm, IncubatorType::NS));
    for (const auto& [uuid, plate] : catalogue) {
        SCOPED_TRACE(plate.wp_name().value());
        const int lastColumn = plate.columns().value() - 1;
        const int lastRow = plate.rows().value() - 1;
        const Location first(WellAddress(0, 0, ""), Position(), 0, "location", "Location");
        const Location last(WellAddress(lastColumn, lastRow, ""), Position(), 0, "location", "Location");
        const Position a = plate.convertToAbsolutePosition(first);
        const Position b = plate.convertToAbsolutePosition(last);
        EXPECT_GE(b.coord(Axis::X).count(), a.coord(Axis::X).count());
        EXPECT_GE(b.coord(Axis::Y).count(), a.coord(Axis::Y).count());
    }
}

TEST_F(WellplateCatalogueTest, EmptyFolderLacksTheOneDish)
{
    test::LogCapture log;
    EXPECT_EQ(messageOf<RuntimeError>([] { WellplateCatalogue c{CoordinateSystem()}; }),
              "Missing standard UUID : 1 Dish");
    EXPECT_TRUE(log.contains("Missing standard UUID : 1 Dish", spdlog::level::err));
}

TEST_F(WellplateCatalogueTest, EachMissingBuiltInModelIsNamed)
{
    const std::vector<std::pair<std::string, std::string>> cases = {{"dish_35mm.json", "1 Dish"},
                                                                    {"wellplate_96_6mm.json", "96WP 6mm"},
                                                                    {"wellplate_96_14mm.json", "96WP 14.4mm"},
                                                                    {"dish_holder_4x35mm.json", "4 Dish"}};
    for (const auto& [missing, name] : cases) {
        SCOPED_TRACE(missing);
        tests::setTestingWellplatesFolder(m_dir.path().string());
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
            std::filesystem::remove(entry.path());
        std::vector<std::string> files;
        for (const auto& file : SHIPPED_FILES)
            if (file != missing)
                files.push_back(file);
        copyShipped(files);
        EXPECT_EQ(messageOf<RuntimeError>([] { WellplateCatalogue c{CoordinateSystem()}; }),
                  "Missing standard UUID : " + name);
    }
}

TEST_F(WellplateCatalogueTest, DuplicateUuidIsRefused)
{
    copyShipped();
    std::filesystem::copy_file(m_dir / "wellplate_96_6mm.json", m_dir / "zz_copy.json");
    test::LogCapture log;
    EXPECT_EQ(messageOf<RuntimeError>([] { WellplateCatalogue c{CoordinateSystem()}; }),
              "Duplicate UUID detected: 62be23a5-3189-4cdb-b205-2f4fa73fc076");
    EXPECT_TRUE(log.contains("Duplicate UUID detected: ", spdlog::level::err));
}

TEST_F(WellplateCatalogueTest, MissingFolderIsReported)
{
    tests::setTestingWellplatesFolder((m_dir / "nowhere").string());
    EXPECT_EQ(messageOf<RuntimeError>([] { WellplateCatalogue c{CoordinateSystem()}; }), "Missing wellplates folder");
}

TEST_F(WellplateCatalogueTest, FailedFillLeavesTheTableEmptyForARetry)
{
    copyShipped();
    m_dir.writeFile("broken.json", "{ not json");
    EXPECT_ANY_THROW(WellplateCatalogue c{CoordinateSystem()});
    // The plates read before the broken file must not linger: a fixed folder fills afresh.
    std::filesystem::remove(m_dir / "broken.json");
    std::filesystem::copy_file(m_dir / "wellplate_96_6mm.json", m_dir / "zz_copy.json");
    EXPECT_EQ(messageOf<RuntimeError>([] { WellplateCatalogue c{CoordinateSystem()}; }),
              "Duplicate UUID detected: 62be23a5-3189-4cdb-b205-2f4fa73fc076");
    std::filesystem::remove(m_dir / "zz_copy.json");
    const WellplateCatalogue catalogue{CoordinateSystem()};
    EXPECT_EQ(catalogue.size(), 4u);
}

TEST_F(WellplateCatalogueTest, FilesAreReadOncePerProcess)
{
    copyShipped();
    const WellplateCatalogue first{CoordinateSystem()};
    m_dir.writeFile("later.json", "not even json");
    const WellplateCatalogue second{CoordinateSystem()};
    EXPECT_EQ(second.size(), 4u);
}

TEST_F(WellplateCatalogueTest, ConcurrentFirstUsesFillOnce)
{
    copyShipped();
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> sizes(8, 0);
    for (size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&sizes, i] { sizes[i] = WellplateCatalogue(CoordinateSystem()).size(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto size : sizes)
        EXPECT_EQ(size, 4u);
}

TEST_F(WellplateCatalogueTest, LookupByText)
{
    copyShipped();
    const WellplateCatalogue catalogue{CoordinateSystem()};
    EXPECT_EQ(catalogue.at("62BE23A5-3189-4CDB-B205-2F4FA73FC076").wp_name().value(), "96WP 6mm");
    EXPECT_EQ(catalogue.at(std::string("22ae547e-de2b-4071-b452-659df53dfc7f")).wp_name().value(), "1 Dish");
    EXPECT_THROW(catalogue.at("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), std::out_of_range);
    EXPECT_THROW(catalogue.at("no uuid"), std::runtime_error);
}

TEST_F(WellplateCatalogueTest, PlateFileFromASerialisedRecord)
{
    copyShipped({"dish_35mm.json", "dish_holder_4x35mm.json", "wellplate_96_14mm.json"});
    WellPlate sixMm(CoordinateSystem(), "62be23a5-3189-4cdb-b205-2f4fa73fc076", "96WP 6mm", "Well", 8, 12,
                    Distance(0.003), Distance(0.009), Distance(0.009), Distance(0), Position(), 75, 95, Distance(5e-05),
                    Distance(0), Distance(0), true, false);
    const QByteArray bytes = propertyToByteArray(sixMm);
    m_dir.writeFile("six.json", bytes.toStdString());
    const WellplateCatalogue catalogue(mountedCs());
    WellPlate expected = sixMm;
    expected.coordinates() = mountedCs();
    EXPECT_EQ(catalogue.at(WellplateCatalogue::model96Wells6mm), expected);
}

TEST_F(WellplateCatalogueTest, UpgradeOfLegacyAndCurrentRecords)
{
    copyShipped();
    WellPlate legacy;
    legacy.wp_name().setValue("Four Dish Incubator");
    legacy.coordinates() = mountedCs();
    const WellPlate upgraded = WellplateCatalogue::upgrade(legacy);
    EXPECT_EQ(upgraded.version(), 1);
    EXPECT_EQ(upgraded.wp_name().value(), "4 Dish");
    EXPECT_EQ(upgraded.coordinates(), mountedCs());

    WellPlate byUuid(mountedCs(), "8AD28215-66E5-4B4C-A9A2-AEA7730A54D0", "old name", "", 1, 1, Distance(1),
                     Distance(0), Distance(0), Distance(0), Position(), 0, 0, Distance(0), Distance(0), Distance(0),
                     false, false);
    const WellPlate current = WellplateCatalogue::upgrade(byUuid);
    EXPECT_EQ(current.wp_name().value(), "96WP 14.4mm");
    EXPECT_EQ(current.rows().value(), 12);
    EXPECT_EQ(current.coordinates(), mountedCs());

    test::LogCapture log;
    WellPlate catalogueName;
    catalogueName.wp_name().setValue("96WP 6mm");
    EXPECT_EQ(WellplateCatalogue::upgrade(catalogueName), catalogueName);
    EXPECT_TRUE(log.contains("No such wellplate name: 96WP 6mm", spdlog::level::warn));

    WellPlate unknown(CoordinateSystem(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "mine", "", 2, 2, Distance(1),
                      Distance(0), Distance(0), Distance(0), Position(), 0, 0, Distance(0), Distance(0), Distance(0),
                      false, false);
    EXPECT_EQ(WellplateCatalogue::upgrade(unknown), unknown);
    EXPECT_TRUE(log.contains("No such wellplate name: mine", spdlog::level::warn));
}

} // namespace
} // namespace zv::stage
