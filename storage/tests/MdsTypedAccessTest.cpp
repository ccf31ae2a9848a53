/*
 * Checks typed lookup by key in the acquisition and frame indexes: which domain a key is read
 * from, when a default stands in, and which exception each failure raises. The acquisition tests
 * parse the fixture's index.json afresh, edit the JSON with drop and add, and then construct the
 * index from it, so edits have to come before construction. Extractors such as
 * acquisitionSettingsMetaData are checked for key counts, labels and failures. TableIndex puts
 * small tables in place of the built-in ones, to reach a link value and an unknown domain.
 */
#include "MdsFixture.h"

#include <storage/vol_files/mds/index/ImplAcquisitionIndex.h>
#include <storage/vol_files/mds/index/ImplFrameIndex.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <boost/uuid/string_generator.hpp>
#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using zv::MetaDataSet;
using zv::storage::mds::AbstractIndex;
using zv::storage::mds::ImplAcquisitionIndex;
using zv::storage::mds::ImplFrameIndex;
using Date = boost::local_time::local_date_time;

/// The fixture archive's acquisition index.
Json::Value fixtureIndex()
{
    // Read from disk on each call, so a test may edit the returned value without changing what the
    // next call gives.
    return zv::parseFromString(zv::test::readText(zv::test::MDS_FIXTURE / "index.json"));
}

/// The domain's entries without the key.
void drop(Json::Value& index, const std::string& domain, const std::string& key)
{
    // The array is rebuilt without the matches, so repeated entries of the key all go, and a key
    // that is not there leaves the entries as they were. Nothing reports a misspelt key or domain.
    Json::Value kept(Json::arrayValue);
    for (const auto& entry : index["annotations"][domain])
        if (entry["k"].asString() != key)
            kept.append(entry);
    index["annotations"][domain] = kept;
}

// Appends without looking for an entry of the same key. To replace a value, call drop first so
// that one entry remains.
void add(Json::Value& index, const std::string& domain, const Json::Value& entry)
{
    index["annotations"][domain].append(entry);
}

/// An index over tables of the test's own.
struct TableIndex : AbstractIndex
{
    // A predefined entry maps a key to its domain, type name and label; a default entry maps a key
    // to a boost::any.
    TableIndex(const PredefinedTable& predefined, const DefaultsTable& defaults) : AbstractIndex(predefined, defaults)
    {
    }
};

TEST(MdsTypedAccessTest, ADefaultStandsInOnlyWhileTheKeyIsAbsentFromItsDomain)
{
    auto json = fixtureIndex();
    drop(json, "fixed", "riFireEach");
    // Stored in a domain that is not its own: never seen.
    drop(json, "hidden", "maximumIterations");
    add(json, "fixed", zv::test::annotation("maximumIterations", "int", 12));
    const ImplAcquisitionIndex index(json);

    // has counts a default as presence: riFireEach is gone from the JSON, yet has is true and get
    // gives 0.
    EXPECT_TRUE(index.has<int>("riFireEach"));
    EXPECT_EQ(index.get<int>("riFireEach"), 0);
    // The extractor copies the default as if it were stored and labels it from the predefined
    // table.
    const auto settings = index.acquisitionSettingsMetaData();
    EXPECT_EQ(settings.get<int>("riFireEach"), 0);
    EXPECT_EQ(settings.metaDataSet().displayName("riFireEach"), "RI fire each");

    // The 12 added under "fixed" is passed over, because the key belongs to "hidden", where it is
    // now absent. The default 500 is returned.
    EXPECT_EQ(index.get<int>("maximumIterations"), 500);
    // The fixture's own hidden value wins over the default.
    EXPECT_EQ(ImplAcquisitionIndex(fixtureIndex()).get<int>("maximumIterations"), 300);
    // An irrational value, about 362.04, hence a comparison that tolerates a few units in the last
    // place.
    EXPECT_DOUBLE_EQ(index.get<double>("fourierWindowRadius"), std::sqrt(2.0) * 256.0);
}

TEST(MdsTypedAccessTest, TheEdgeCasesOfTheTypedAccess)
{
    struct Row
    {
        std::string label;
        // Applied to a fresh copy of the fixture before the index is built; an empty body leaves
        // the fixture as it is.
        std::function<void(Json::Value&)> edit;
        std::function<void(const ImplAcquisitionIndex&)> check;
    };
    const std::vector<Row> rows{
        {"a key without default missing", [](Json::Value& json) { drop(json, "fixed", "measPeriod"); },
         [](const ImplAcquisitionIndex& index) {
             // Without a default the absence shows. get raises OutOfRange, while the extractor
             // raises LogicError for the same missing key.
             EXPECT_FALSE(index.has<int>("measPeriod"));
             zv::test::expectLoggedThrow<zv::OutOfRange>([&] { index.get<int>("measPeriod"); },
                                                         "MetaData: key \"measPeriod\" is missing.");
             zv::test::expectLoggedThrow<zv::LogicError>([&] { index.acquisitionSettingsMetaData(); },
                                                         "No matching type for key \"measPeriod\".");
         }},
        {"a key in another domain than its own",
         [](Json::Value& json) {
             drop(json, "fixed", "model");
             add(json, "user", zv::test::annotation("model", "string", "ZV09"));
         },
         [](const ImplAcquisitionIndex& index) {
             // The value lies under "user", while has and the extractor look under "fixed", so the
             // key counts as missing.
             EXPECT_FALSE(index.has<std::string>("model"));
             zv::test::expectLoggedThrow<zv::LogicError>([&] { index.microscopeDescriptionMetaData(); },
                                                         "No matching type for key \"model\".");
         }},
        {"a value of another kind than predefined",
         [](Json::Value& json) {
             // Dropped first, or the original int would remain beside the float entry.
             drop(json, "hidden", "maximumIterations");
             add(json, "hidden", zv::test::annotation("maximumIterations", "float", "300"));
         },
         [](const ImplAcquisitionIndex& index) {
             // has answers from the predefined type and the presence of an entry, not from the
             // kind stored. A true result therefore does not promise that get succeeds.
             EXPECT_TRUE(index.has<int>("maximumIterations"));
             EXPECT_THROW(index.get<int>("maximumIterations"), boost::bad_get);
             EXPECT_THROW(index.regularizationSettingsMetaData(), boost::bad_get);
         }},
        {"a type other than the predefined one", [](Json::Value&) {},
         [](const ImplAcquisitionIndex& index) {
             // Asking with the wrong C++ type counts as an invalid key, not as a missing one. The
             // message uses the index's own type names: double appears as "float" and
             // std::vector<int> as "array<int>".
             EXPECT_FALSE(index.has<double>("measNumber"));
             zv::test::expectLoggedThrow<zv::OutOfRange>(
                 [&] { index.get<double>("measNumber"); },
                 "Invalid key \"measNumber\" or type \"float\" for predefined annotations.");
             zv::test::expectLoggedThrow<zv::OutOfRange>(
                 [&] { index.label<std::vector<int>>("measNumber"); },
                 "Invalid key \"measNumber\" or type \"array<int>\" for predefined annotations.");
         }},
        {"a key in neither table",
         [](Json::Value& json) { add(json, "fixed", zv::test::annotation("unknownKey", "int", 1)); },
         [](const ImplAcquisitionIndex& index) {
             // A stored entry is not enough: the key has to be in the predefined table to be
             // found.
             EXPECT_FALSE(index.has<int>("unknownKey"));
             zv::test::expectLoggedThrow<zv::OutOfRange>(
                 [&] { index.get<int>("unknownKey"); },
                 "Invalid key \"unknownKey\" or type \"int\" for predefined annotations.");
             zv::test::expectLoggedThrow<zv::LogicError>([&] { index.defaultValue<int>("unknownKey"); },
                                                         "No key \"unknownKey\" in defaults.");
         }},
        {"defaults of another type or none", [](Json::Value&) {},
         [](const ImplAcquisitionIndex& index) {
             // A default is bound to its type. riFireEach has an int default, so
             // defaultValue<double> throws rather than converting 0 to 0.0.
             EXPECT_TRUE(index.hasDefault<int>("riFireEach"));
             EXPECT_FALSE(index.hasDefault<double>("riFireEach"));
             zv::test::expectLoggedThrow<zv::LogicError>([&] { index.defaultValue<double>("riFireEach"); },
                                                         "Bad type \"float\" for key \"riFireEach\".");
             zv::test::expectLoggedThrow<zv::LogicError>([&] { index.defaultValue<int>("measPeriod"); },
                                                         "No key \"measPeriod\" in defaults.");
             // 1800000 ms is 30 minutes.
             EXPECT_EQ(index.defaultValue<int>("recalibrationTimeIntervalMsec"), 1800000);
         }},
        {"stored dates and labels", [](Json::Value&) {},
         [](const ImplAcquisitionIndex& index) {
             EXPECT_TRUE(index.has<Date>("acquisitionDate"));
             // Compared in UTC, so the expected text does not depend on the time zone the date
             // carries.
             EXPECT_EQ(boost::posix_time::to_iso_extended_string(index.get<Date>("acquisitionDate").utc_time()),
                       "2021-03-04T07:06:07");
             EXPECT_FALSE(index.has<std::string>("sarnikVersion"));
             // A label may be the same text as its key.
             EXPECT_EQ(index.label<double>("apodization"), "apodization");
             EXPECT_EQ(index.label<int>("recalibrationTimeIntervalMsec"), "Time interval between recalibration.");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh copy for each row keeps one row's edit out of the next.
        auto json = fixtureIndex();
        row.edit(json);
        // The temporary index lives until check returns, so a check must not keep a reference to
        // it.
        row.check(ImplAcquisitionIndex(json));
    }
}

TEST(MdsTypedAccessTest, RegularizationFallsBackOnDefaultsButNeedsTheMediumIndex)
{
    auto json = fixtureIndex();
    // With both entries gone from "hidden", the false and the 500 expected below come from the
    // defaults table.
    for (const std::string key : {"enableOn", "maximumIterations"})
        drop(json, "hidden", key);
    // The index is a temporary that ends with this statement; the set read below has to stand
    // without it.
    const auto settings = ImplAcquisitionIndex(json).regularizationSettingsMetaData();
    EXPECT_EQ(settings.keys().size(), 12U);
    EXPECT_FALSE(settings.get<bool>("enableOn"));
    EXPECT_DOUBLE_EQ(settings.get<double>("riDiffConvergenceThreshold"), 0.0001);
    EXPECT_EQ(settings.get<int>("maximumIterations"), 500);
    EXPECT_EQ(settings.get<int>("fourierWindowBottom"), -17);
    EXPECT_EQ(settings.get<int>("fourierWindowTop"), 8);
    EXPECT_DOUBLE_EQ(settings.get<double>("mountingMediumRI"), 1.33);
    EXPECT_EQ(settings.metaDataSet().displayName("mountingMediumRI"), "Mounting medium refractive index");

    // json still lacks the two keys dropped above, which was no obstacle. The medium index has no
    // default, so its absence stops the extraction.
    drop(json, "fixed", "mountingMediumRI");
    zv::test::expectLoggedThrow<zv::LogicError>([&] { ImplAcquisitionIndex(json).regularizationSettingsMetaData(); },
                                                "No matching type for key \"mountingMediumRI\".");
}

TEST(MdsTypedAccessTest, EveryExtractorCopiesItsSchemaUnderTheLabels)
{
    const ImplAcquisitionIndex index(fixtureIndex());
    // These are counts of the keys copied, so adding a key to a schema or taking one away changes
    // the number here.
    EXPECT_EQ(index.microscopeDescriptionMetaData().keys().size(), 4U);
    EXPECT_EQ(index.acquisitionSettingsMetaData().keys().size(), 11U);
    EXPECT_EQ(index.reconstructionSettingsMetaData().keys().size(), 10U);
    EXPECT_EQ(index.regularizationSettingsMetaData().keys().size(), 12U);
    const auto data = index.reconstructionDataMetaData();
    EXPECT_EQ(data.keys().size(), 9U);
    EXPECT_EQ(data.metaDataSet().displayName("holoDims"), "Holograms dimensions");
    EXPECT_EQ(data.get<std::vector<int>>("holoDims"), (std::vector<int>{6, 8}));
    // None of the nine has a default.
    auto json = fixtureIndex();
    drop(json, "hidden", "wavelength");
    zv::test::expectLoggedThrow<zv::LogicError>([&] { ImplAcquisitionIndex(json).reconstructionDataMetaData(); },
                                                "No matching type for key \"wavelength\".");
}

TEST(MdsTypedAccessTest, TablesOfAnyDomainAndKind)
{
    // Each entry reads key, domain, type name, label. Building the index does not check that the
    // domain "elsewhere" exists; the first lookup of "lost" does.
    const TableIndex odd({{"ref", {"computed", "link", "Reference"}}, {"lost", {"elsewhere", "int", "Lost"}}},
                         {{"lost", boost::any(3)}});
    // A non-const copy, because annotations() is used for writing below.
    TableIndex index = odd;
    index.annotations().computed().set("ref", zv::Link{"frames/1"});
    EXPECT_TRUE(index.has<zv::Link>("ref"));
    EXPECT_EQ(index.get<zv::Link>("ref").target, "frames/1");
    MetaDataSet copied;
    // No C++ type is passed here: the kind to copy follows from the type name "link" in the table.
    index.copyAnnotation(copied, "ref");
    EXPECT_EQ(copied.displayName("ref"), "Reference");

    // A bad domain raises even from has, which answers false for a key that is merely absent.
    zv::test::expectLoggedThrow<zv::LogicError>([&] { index.has<int>("lost"); },
                                                "invalid predefined annotations domain \"elsewhere\".");
    // The defaults are read without a domain.
    EXPECT_EQ(index.defaultValue<int>("lost"), 3);
    zv::test::expectLoggedThrow<zv::LogicError>([&] { index.copyAnnotation(copied, "none"); },
                                                "No matching type for key \"none\".");
}

TEST(MdsTypedAccessTest, AFrameIndexKnowsOnlyProcessFailWithoutDefault)
{
    const auto text = zv::test::readText(zv::test::MDS_FIXTURE / "0000000000" / "index.json");
    ImplFrameIndex frame = ImplFrameIndex::fromJson(text);
    EXPECT_FALSE(frame.has<bool>("processFail"));
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { frame.get<bool>("processFail"); },
                                                "MetaData: key \"processFail\" is missing.");
    // A key of the acquisition index is unknown to the frame index, and has reports that as false
    // rather than as an error.
    EXPECT_FALSE(frame.has<int>("measNumber"));
    // Written after construction. Lookups read the annotations at the time of the call, so the
    // index needs no rebuilding.
    frame.annotations().hidden().set("processFail", true);
    EXPECT_TRUE(frame.has<bool>("processFail"));
    EXPECT_TRUE(frame.get<bool>("processFail"));
    EXPECT_EQ(frame.label<bool>("processFail"), "Processing failed");
}

} // namespace
