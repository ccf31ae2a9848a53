/*
 * Loads JSON texts of an acquisition index and a frame index and checks what the index classes
 * make of them: the members read, the errors for malformed input, the JSON written back and the
 * ownership of file records. Most tests start from a valid document, change one spot and build an
 * index from the result, so a failure points at that change. A file record refers back to the
 * index that holds it, and expectOwnedBy checks that link after reads, copies, moves and
 * additions. Expected log output is captured around the call that produces it, so a capture has to
 * exist before that call.
 */
#include <storage/vol_files/mds/MdsSerializer.h>
#include <storage/vol_files/mds/index/ImplAcquisitionIndex.h>
#include <storage/vol_files/mds/index/ImplFrameIndex.h>

#include <logging/Logger.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::FrameDataType;
using zv::storage::AcquiredFile;
using zv::storage::mds::AbstractIndex;
using zv::storage::mds::Annotations;
using zv::storage::mds::ImplAcquisitionIndex;
using zv::storage::mds::ImplFrameIndex;

// The same id stands in both documents: as "id" in acquisition_index.json and as "acquisition" in
// frame_index.json. Tests compare either one with it.
const auto ACQUISITION_ID = boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e");

// A file that can't be opened gives an empty string here, not an error, so a wrong name shows up
// only later, when the text is parsed.
std::string fixtureText(const std::string& name)
{
    std::ifstream file(std::string(STORAGE_TEST_DATA_DIR) + "/mds/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Parses the file anew on each call, so a caller may edit the returned value without touching what
// other tests or loop passes see.
Json::Value fixture(const std::string& name)
{
    return zv::parseFromString(fixtureText(name));
}

/// Lets the "Storage" logger pass trace lines while it lives.
struct StorageTraceLevel : zv::test::ScopedLogLevel
{
    StorageTraceLevel() : ScopedLogLevel("Storage", spdlog::level::trace) {}
};

// Compares addresses, so a record that refers to an equal but different index fails. An index
// without files passes with nothing checked; callers need to hand in one that has records.
void expectOwnedBy(const AbstractIndex& index)
{
    for (const auto& file : index.files()) {
        EXPECT_EQ(&file.index(), &index);
        // Reached through the record, as the property conversion does: a dead index shows here
        // under AddressSanitizer.
        EXPECT_EQ(file.index().annotations(), index.annotations());
    }
}

TEST(MdsIndexTest, TheAcquisitionFixtureReadsEveryPart)
{
    // Built from a parsed value; the frame test below goes through the static fromJson, which
    // takes the text itself.
    const ImplAcquisitionIndex index(fixture("acquisition_index.json"));
    EXPECT_EQ(index.version(), 2);
    EXPECT_EQ(index.id(), ACQUISITION_ID);

    // "frames": [3000, 1000, 3000]
    EXPECT_EQ(index.nFrames(), 2);
    // The times are held as an ordered set: 3000, 1000, 3000 becomes {1000, 3000}. That is why
    // nFrames is 2 and not 3, and why begin and rbegin give the smallest and the largest time.
    EXPECT_EQ(index.frames(), (std::set<std::int64_t>{1000, 3000}));
    EXPECT_EQ(*index.begin(), 1000);
    EXPECT_EQ(*index.rbegin(), 3000);
    EXPECT_NE(index.find(3000), index.end());
    EXPECT_EQ(index.find(2000), index.end());

    const Annotations& annotations = index.annotations();
    // The zoned date is read as its clock reading in UTC.
    const auto date = annotations.fixed().get<boost::local_time::local_date_time>("acquisitionDate");
    // Only the instant is compared. The zone the date holds after reading is checked in the
    // serializer tests.
    EXPECT_EQ(date.utc_time(), boost::posix_time::time_from_string("2021-03-04 07:06:07"));
    EXPECT_EQ(annotations.fixed().get<double>("mountingMediumRI"), 1.33);
    EXPECT_EQ(annotations.fixed().get<std::vector<double>>("voxelSize"), (std::vector<double>{1.9e-7, 1.9e-7, 9.4e-7}));
    EXPECT_EQ(annotations.user().displayName("acquisitionName"), "acquisitionName");
    EXPECT_EQ(annotations.user().get<std::vector<std::string>>("sharedWith"), (std::vector<std::string>{"ana", "ben"}));
    // The computed domain is empty but must be present: reading annotations that lack one of the
    // four domains throws.
    EXPECT_TRUE(annotations.computed().keys().empty());
    EXPECT_EQ(annotations.hidden().get<std::vector<int>>("targetDims"), (std::vector<int>{96, 512, 512}));

    // An assertion that ends the test, because the next line indexes the first element and would
    // reach past the end of an empty vector.
    ASSERT_EQ(index.files().size(), 1u);
    const auto& file = index.files()[0];
    EXPECT_EQ(file.type(), FrameDataType::PostProcessing);
    // The path text splits in three: the format before the "@", the protocol, and the rest. For a
    // relative path the leading "./" belongs to the protocol, so path() gives
    // "analysis/summary.json" without it.
    EXPECT_EQ(file.path().format(), SerializeFormat::JSON);
    EXPECT_EQ(file.path().protocol(), AcquiredFile::RELATIVE);
    EXPECT_EQ(file.path().path(), "analysis/summary.json");
    EXPECT_TRUE(file.isProcessed());
    EXPECT_FALSE(file.isNone());
    // Identity, not equality: the record must refer to this very object.
    EXPECT_EQ(&file.index(), &index);
}

TEST(MdsIndexTest, TheFrameFixtureReadsEveryPart)
{
    // The text form of the constructor: it parses the string first, so broken JSON fails before
    // any member is looked at.
    const ImplFrameIndex index = ImplFrameIndex::fromJson(fixtureText("frame_index.json"));
    EXPECT_EQ(index.id(), boost::uuids::string_generator()("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    EXPECT_EQ(index.acqId(), ACQUISITION_ID);
    EXPECT_EQ(index.time(), 1000);
    EXPECT_FALSE(index.annotations().hidden().get<bool>("processFail"));

    ASSERT_EQ(index.files().size(), 3u);
    const auto& ri = index.files()[0];
    EXPECT_EQ(ri.type(), FrameDataType::RIVolume);
    // str() puts the parts together again: "tiff16@", then "./" for a relative path, then
    // "0000001000/ri.tiff".
    EXPECT_EQ(ri.path().str(), "tiff16@./0000001000/ri.tiff");
    EXPECT_EQ(ri.annotations().get<std::vector<double>>("minMaxRIValues"), (std::vector<double>{1.33, 1.4}));
    const auto& fluo = index.files()[1];
    EXPECT_EQ(fluo.type(), FrameDataType::Fluorescence);
    EXPECT_EQ(fluo.path().protocol(), AcquiredFile::HTTP);
    EXPECT_EQ(fluo.path().str(), "tiff8@http://images.example.org/0000001000/gfp.tiff");
    // An unknown type name reads as the missing value.
    const auto& unknown = index.files()[2];
    // An unknown type doesn't make the read fail. Written back, the type becomes "Missing value",
    // so the name that was read is not kept.
    EXPECT_EQ(unknown.type(), FrameDataType::MissingValue);
    EXPECT_EQ(unknown.path().protocol(), AcquiredFile::FILE);
    EXPECT_EQ(unknown.path().path(), "/data/0000001000/unknown.raw");
    EXPECT_EQ((*unknown.toJsonValue())["type"].asString(), "Missing value");
    expectOwnedBy(index);
}

TEST(MdsIndexTest, AFrameIndexNeverReadsTheVersion)
{
    Json::Value json = fixture("frame_index.json");
    // The same text makes an acquisition index throw. A frame index still reads its other members,
    // here the time 1000.
    json["version"] = "two";
    EXPECT_EQ(ImplFrameIndex(json).time(), 1000);
}

TEST(MdsIndexTest, TheVersionMustBeAnIntegerOfThirtyTwoBits)
{
    Json::Value json = fixture("acquisition_index.json");
    // A real number with no fraction counts as an integer, so 2.0 reads as 2, while 2.5 in the
    // list below is refused.
    json["version"] = 2.0;
    EXPECT_EQ(ImplAcquisitionIndex(json).version(), 2);
    // The static version() reads the number from the raw JSON without building an index. It has to
    // accept and refuse the same values as the constructor, so both are run on each input.
    EXPECT_EQ(zv::storage::mds::AcquisitionIndex::version(json), 2);
    // Negative versions are accepted: the range is that of a signed 32-bit integer, with no lower
    // limit at zero.
    json["version"] = -7;
    EXPECT_EQ(ImplAcquisitionIndex(json).version(), -7);

    // These are values a plain conversion could let through: 2.5 would lose its fraction,
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits, and true or null could pass for 1 or 0.
    // The check is on the JSON kind and the range, not on what can be converted.
    for (const Json::Value& bad :
         {Json::Value("2"), Json::Value(2.5), Json::Value(Json::Int64(4294967296)), Json::Value(true), Json::Value()}) {
        SCOPED_TRACE(bad.toStyledString());
        json["version"] = bad;
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { ImplAcquisitionIndex index(json); }, "Bad Json value");
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { zv::storage::mds::AcquisitionIndex::version(json); },
                                                         "Bad Json value");
    }
}

TEST(MdsIndexTest, IdentifiersReadInEveryUuidSpelling)
{
    // Braces are optional, dashes are optional and case doesn't matter. The id of the acquisition
    // and the acquisition id of a frame are both read this way.
    for (const char* text : {"0f8fad5b-d9cb-469f-a165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                             "0F8FAD5BD9CB469FA16570867728950E", "{0f8fad5bd9cb469fa16570867728950e}"}) {
        SCOPED_TRACE(text);
        Json::Value json = fixture("acquisition_index.json");
        json["id"] = text;
        EXPECT_EQ(ImplAcquisitionIndex(json).id(), ACQUISITION_ID);
        Json::Value frame = fixture("frame_index.json");
        frame["acquisition"] = text;
        EXPECT_EQ(ImplFrameIndex(frame).acqId(), ACQUISITION_ID);
    }
    // The first text has a dash after eight digits but lacks the next one: dashes must be present
    // at all their places or at none. The others are too short, not hexadecimal, and empty.
    for (const char* text : {"0f8fad5b-d9cb469f-a165-70867728950e", "0f8fad5b", "not a uuid", ""}) {
        SCOPED_TRACE(text);
        Json::Value json = fixture("acquisition_index.json");
        json["id"] = text;
        // A string that isn't a UUID fails with a std::runtime_error and logs nothing under
        // "Storage". An id that isn't a string at all takes the other way: it is a logged
        // InvalidArgument, as the "numeric id" case below shows.
        zv::test::LogCapture log;
        EXPECT_EQ(zv::test::messageOf<std::runtime_error>([&] { ImplAcquisitionIndex index(json); }),
                  "invalid uuid string");
        EXPECT_TRUE(log.matching("Storage").empty());
    }
}

TEST(MdsIndexTest, MissingAndMistypedMembersAreBadJsonValues)
{
    using Edit = std::function<void(Json::Value&)>;
    // The fixture name does two jobs: it selects the document to load and, in the loop, the index
    // class to build from it.
    struct Case
    {
        std::string title;
        std::string fixture;
        Edit edit;
    };
    // Each edit breaks one thing in a valid document. A member set to null is refused like a
    // removed one, and kinds are not converted: "1000" is no time, 1 is no bool for "isprocessed",
    // and 1000.5 is no frame time.
    const std::vector<Case> cases{
        {"root array", "acquisition_index.json", [](Json::Value& j) { j = Json::Value(Json::arrayValue); }},
        {"no id", "acquisition_index.json", [](Json::Value& j) { j.removeMember("id"); }},
        {"numeric id", "acquisition_index.json", [](Json::Value& j) { j["id"] = 5; }},
        {"no annotations", "acquisition_index.json", [](Json::Value& j) { j.removeMember("annotations"); }},
        {"annotations array", "acquisition_index.json",
         [](Json::Value& j) { j["annotations"] = Json::Value(Json::arrayValue); }},
        {"no files", "acquisition_index.json", [](Json::Value& j) { j.removeMember("files"); }},
        {"null files", "acquisition_index.json", [](Json::Value& j) { j["files"] = Json::Value(); }},
        {"files object", "acquisition_index.json", [](Json::Value& j) { j["files"] = Json::Value(Json::objectValue); }},
        {"file not an object", "acquisition_index.json", [](Json::Value& j) { j["files"][0] = "x"; }},
        {"file type number", "acquisition_index.json", [](Json::Value& j) { j["files"][0]["type"] = 200; }},
        {"file without path", "acquisition_index.json", [](Json::Value& j) { j["files"][0].removeMember("path"); }},
        {"file without annotations", "acquisition_index.json",
         [](Json::Value& j) { j["files"][0].removeMember("annotations"); }},
        {"file processed as number", "acquisition_index.json",
         [](Json::Value& j) { j["files"][0]["isprocessed"] = 1; }},
        {"no frames", "acquisition_index.json", [](Json::Value& j) { j.removeMember("frames"); }},
        {"frame time text", "acquisition_index.json", [](Json::Value& j) { j["frames"][1] = "1000"; }},
        {"frame time real", "acquisition_index.json", [](Json::Value& j) { j["frames"][1] = 1000.5; }},
        {"no time", "frame_index.json", [](Json::Value& j) { j.removeMember("time"); }},
        {"time text", "frame_index.json", [](Json::Value& j) { j["time"] = "1000"; }},
        {"no acquisition", "frame_index.json", [](Json::Value& j) { j.removeMember("acquisition"); }},
        {"frame files missing", "frame_index.json", [](Json::Value& j) { j.removeMember("files"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Loaded inside the loop, so that the edit of one case doesn't carry over into the next.
        Json::Value json = fixture(c.fixture);
        c.edit(json);
        // Any name other than this one builds an acquisition index, so a case for a third kind of
        // document would need its own branch.
        if (c.fixture == "frame_index.json")
            zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { ImplFrameIndex index(json); }, "Bad Json value");
        else
            zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { ImplAcquisitionIndex index(json); },
                                                             "Bad Json value");
    }
}

TEST(MdsIndexTest, ErrorsOfTheNestedReadersPassThrough)
{
    Json::Value json = fixture("acquisition_index.json");
    // The format "json" is valid, so the reader gets as far as the protocol. The message quotes
    // only what follows the "@".
    json["files"][0]["path"] = "json@ftp://x";
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { ImplAcquisitionIndex index(json); },
                                                     "String \"ftp://x\" is not a valid protocol");
    json = fixture("acquisition_index.json");
    // The member is there, but as an object instead of an array. The annotation reader reports
    // this in its own words, unlike a missing member, which is a "Bad Json value".
    json["files"][0]["annotations"] = Json::Value(Json::objectValue);
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { ImplAcquisitionIndex index(json); },
                                                     "MetaData Json must be an array");
    json = fixture("acquisition_index.json");
    // The edited entry must have a type that refuses text. A "float" entry would read "two" as 0.0
    // and nothing would be thrown.
    json["annotations"]["fixed"][1]["v"] = "two";
    // rfind with position 0 finds the text only at the very start, so this is a prefix check. The
    // rest of the message is left open.
    EXPECT_EQ(zv::test::messageOf<zv::InvalidArgument>([&] {
                  ImplAcquisitionIndex index(json);
              }).rfind("Bad Json value for \"v\": ", 0),
              0u);
    // Text that can't be parsed fails in the parser, with a std::runtime_error instead of an
    // InvalidArgument.
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>([] { ImplFrameIndex::fromJson("{"); }), "Invalid JSON");
}

TEST(MdsIndexTest, AMissingAnnotationDomainIsNamed)
{
    struct Case
    {
        std::vector<std::string> removed;
        std::string message;
    };
    // The domains are looked for in the order user, fixed, computed, hidden, and the first one
    // missing is named: with "computed" and "hidden" both gone the message speaks of "computed".
    // The texts are compared whole, punctuation included.
    const std::vector<Case> cases{
        {{"user", "fixed", "computed", "hidden"}, "Annotation JSON must have a \"user\" key."},
        {{"user"}, "Annotation JSON must have a \"user\" key."},
        {{"fixed", "hidden"}, "Annotation JSON must have a \"fixed\" key."},
        {{"computed", "hidden"}, "Annotation JSON must have a \"computed\" key"},
        {{"hidden"}, "Annotation JSON must have a \"hidden\" key."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Only the annotations part of the document is taken, since Annotations is built directly
        // here and no index is involved.
        Json::Value json = fixture("acquisition_index.json")["annotations"];
        for (const auto& domain : c.removed)
            json.removeMember(domain);
        zv::test::LogCapture log;
        // A missing domain is a std::invalid_argument that isn't logged, while the mandatory
        // members of an index above give a logged zv::InvalidArgument.
        EXPECT_EQ(zv::test::messageOf<std::invalid_argument>([&] { Annotations annotations(json); }), c.message);
        EXPECT_TRUE(log.matching("Storage").empty());
    }
    Json::Value json = fixture("acquisition_index.json")["annotations"];
    // A domain that is present but null counts as missing and gives the same message.
    json["user"] = Json::Value();
    EXPECT_EQ(zv::test::messageOf<std::invalid_argument>([&] { Annotations annotations(json); }),
              "Annotation JSON must have a \"user\" key.");
}

TEST(MdsIndexTest, AnnotationsAndFileRecordsWriteTheFormTheyRead)
{
    const ImplFrameIndex index = ImplFrameIndex::fromJson(fixtureText("frame_index.json"));
    const auto json = index.annotations().toJsonValue();
    // jsoncpp keeps the members of an object sorted by name, so this order is alphabetical and
    // says nothing about the order of reading.
    EXPECT_EQ(json->getMemberNames(), (std::vector<std::string>{"computed", "fixed", "hidden", "user"}));
    EXPECT_EQ(Annotations(*json), index.annotations());

    for (const auto& file : index.files()) {
        SCOPED_TRACE(file.path().str());
        const auto written = file.toJsonValue();
        // The index passed in becomes the owner the record refers to; the record is not added to
        // its files. It must therefore outlive the record.
        const zv::storage::mds::AcquiredFile read(*written, index);
        EXPECT_EQ(read.path(), file.path());
        EXPECT_EQ(read.annotations(), file.annotations());
        // Comparing the whole text also covers the type and the "isprocessed" flag, which the
        // lines above leave out.
        EXPECT_EQ(zv::writeToString(*read.toJsonValue(), false), zv::writeToString(*written, false));
    }
    const auto written = index.files()[0].toJsonValue();
    // Types are written as names, not as numbers; a number in this place is refused on reading.
    EXPECT_EQ((*written)["type"].asString(), "rivolume");
    EXPECT_EQ((*written)["path"].asString(), "tiff16@./0000001000/ri.tiff");
    EXPECT_FALSE((*written)["isprocessed"].asBool());
}

TEST(MdsIndexTest, EqualPathsAreAllKeptWhenReadAndReplacedByAddFile)
{
    Json::Value json = fixture("frame_index.json");
    // Makes a fourth record with the path of the first, then changes its flag, so the two are
    // equal in path but not in content.
    json["files"].append(json["files"][0]);
    json["files"][3]["isprocessed"] = true;
    ImplFrameIndex index(json);
    // Reading does not merge records by path: the three of the fixture and the added one are all
    // there.
    ASSERT_EQ(index.files().size(), 4u);

    Json::Value replacement = json["files"][0];
    replacement["annotations"] = Json::Value(Json::arrayValue);
    const zv::storage::mds::AcquiredFile record(replacement, index);
    // Both records with this path go and the new one is put at the end: 4 - 2 + 1 = 3. Only the
    // path decides, since the replacement differs from both in its content. The fluorescence
    // record, second before, is now first.
    index.addFile(record);
    ASSERT_EQ(index.files().size(), 3u);
    EXPECT_EQ(index.files()[0].type(), FrameDataType::Fluorescence);
    EXPECT_EQ(index.files().back().path(), record.path());
    // The old record had annotations and the replacement has none, so this shows that the new
    // content took over.
    EXPECT_TRUE(index.files().back().annotations().keys().empty());

    // An empty list of files is valid; only a missing, null or non-array one is refused.
    json["files"] = Json::Value(Json::arrayValue);
    EXPECT_TRUE(ImplFrameIndex(json).files().empty());
}

TEST(MdsIndexTest, RemoveFileLogsTheRemovalAndWantsExactlyOneRecord)
{
    // The removal is logged at trace level. Without this the checks for the " removed file" line
    // would depend on the level the logger happens to have.
    const StorageTraceLevel trace;
    Json::Value json = fixture("frame_index.json");
    json["files"].append(json["files"][0]);
    ImplFrameIndex index(json);
    // Copies, not references: removals change the vector, and a reference into it would then name
    // another record or none.
    const zv::storage::mds::AcquiredFile ri = index.files()[0];
    const zv::storage::mds::AcquiredFile fluo = index.files()[1];

    {
        SCOPED_TRACE("two records");
        zv::test::LogCapture log;
        zv::test::expectLoggedThrow<zv::LogicError>(
            [&] { index.removeFile(ri); }, "Exactly one file should have been removed. Instead, 2 got removed from "
                                           "index for path tiff16@./0000001000/ri.tiff");
        EXPECT_TRUE(log.contains(" removed file tiff16@./0000001000/ri.tiff", spdlog::level::trace));
        // The error comes after the removal and doesn't undo it. Of four records the two with the
        // path are gone, and the blocks below build on the two that are left.
        EXPECT_EQ(index.files().size(), 2u);
    }
    {
        SCOPED_TRACE("absent");
        zv::test::LogCapture log;
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { index.removeFile(ri); },
                                                         "0000001000/ri.tiff not found in index");
        // The trace line is written even when no record matched, so in the log it marks an
        // attempt, not a success.
        EXPECT_TRUE(log.contains(" removed file tiff16@./0000001000/ri.tiff", spdlog::level::trace));
    }
    {
        SCOPED_TRACE("one record");
        zv::test::LogCapture log;
        index.removeFile(fluo);
        EXPECT_TRUE(
            log.contains(" removed file tiff8@http://images.example.org/0000001000/gfp.tiff", spdlog::level::trace));
        ASSERT_EQ(index.files().size(), 1u);
        // The index held the fluorescence record and the one of unknown type; the latter remains.
        EXPECT_EQ(index.files()[0].type(), FrameDataType::MissingValue);
    }
    // A record of the index itself may be removed.
    index.removeFile(index.files()[0]);
    // The argument of the last call was a reference into the vector that shrinks, unlike the
    // copies ri and fluo used before.
    EXPECT_TRUE(index.files().empty());
}

TEST(MdsIndexTest, AddFrameAddsItsTimeOnce)
{
    ImplAcquisitionIndex acquisition(fixture("acquisition_index.json"));
    // The fixture holds 1000 and 3000. The time 2000 is new and goes in between; 1000 is already
    // there and changes nothing.
    acquisition.addFrame(ImplFrameIndex(ACQUISITION_ID, 2000));
    acquisition.addFrame(ImplFrameIndex(ACQUISITION_ID, 1000));
    EXPECT_EQ(acquisition.frames(), (std::set<std::int64_t>{1000, 2000, 3000}));

    // The constructor from an acquisition id and a time makes an empty index. It takes negative
    // times as they are.
    const ImplFrameIndex fresh(ACQUISITION_ID, -5);
    EXPECT_EQ(fresh.time(), -5);
    EXPECT_EQ(fresh.acqId(), ACQUISITION_ID);
    EXPECT_TRUE(fresh.files().empty());
    // Each index made this way gets a random id of its own, so two for the same acquisition and
    // time still differ.
    EXPECT_NE(fresh.id(), ImplFrameIndex(ACQUISITION_ID, -5).id());
    EXPECT_EQ(fresh.id().version(), boost::uuids::uuid::version_random_number_based);
}

TEST(MdsIndexTest, CopiesAreIndependentAndKeepTheVersion)
{
    const ImplAcquisitionIndex original(fixture("acquisition_index.json"));
    ImplAcquisitionIndex copy(original);
    EXPECT_EQ(copy.version(), 2);
    EXPECT_EQ(copy.id(), original.id());
    EXPECT_EQ(copy.frames(), original.frames());
    // Changes one thing in each of three parts: the annotations, the frame times, and the
    // annotations of a file record. A part shared between copy and original would show in the
    // checks below.
    copy.annotations().fixed().set("model", std::string("other"));
    copy.frames().insert(9000);
    copy.files()[0].annotations().set("x", 1);
    EXPECT_EQ(original.annotations().fixed().get<std::string>("model"), "HT-X1");
    EXPECT_EQ(original.nFrames(), 2);
    EXPECT_FALSE(original.files()[0].annotations().has("x"));

    // Assignment replaces the edits: the copy had three frame times after the insert and has two
    // again.
    copy = original;
    EXPECT_EQ(copy.annotations(), original.annotations());
    EXPECT_EQ(copy.nFrames(), 2);
    // Assigning an index to itself through a reference must leave its contents and the owner of
    // its records intact.
    const ImplAcquisitionIndex& alias = copy;
    copy = alias;
    EXPECT_EQ(copy.nFrames(), 2);
    // After copying and two assignments the records must refer to the copy. A plain member-wise
    // copy of the references would leave them at the original.
    expectOwnedBy(copy);
}

TEST(MdsIndexTest, FileRecordsFollowTheirIndexThroughCopiesAndMoves)
{
    const std::string text = fixtureText("frame_index.json");
    // The index each copy was made from is gone before the copy is used.
    const ImplFrameIndex copied = [&] {
        const ImplFrameIndex original = ImplFrameIndex::fromJson(text);
        // The original dies when the lambda returns, so a record still referring to it would
        // dangle.
        return ImplFrameIndex(original);
    }();
    expectOwnedBy(copied);

    ImplFrameIndex moved = [&] {
        // Not const, unlike the one above: std::move on a const object would fall back to a copy.
        ImplFrameIndex original = ImplFrameIndex::fromJson(text);
        return ImplFrameIndex(std::move(original));
    }();
    expectOwnedBy(moved);

    // Starts with time 0 and no files, so both the time and the records checked below come from
    // the assignment.
    ImplFrameIndex assigned(ACQUISITION_ID, 0);
    {
        const ImplFrameIndex source = ImplFrameIndex::fromJson(text);
        assigned = source;
    }
    expectOwnedBy(assigned);
    EXPECT_EQ(assigned.time(), 1000);

    // Growing a vector of indexes moves them all.
    std::vector<ImplFrameIndex> frames;
    // No capacity is reserved, as the reallocations on the way to nine elements are what is being
    // tested.
    for (int i = 0; i < 9; ++i)
        frames.push_back(ImplFrameIndex::fromJson(text));
    for (const auto& frame : frames)
        expectOwnedBy(frame);

    // Here the elements are built in place from JSON, so growth is the only thing that relocates
    // them.
    std::vector<ImplAcquisitionIndex> acquisitions;
    for (int i = 0; i < 5; ++i)
        acquisitions.emplace_back(fixture("acquisition_index.json"));
    for (const auto& acquisition : acquisitions)
        expectOwnedBy(acquisition);

    // A record added from another index belongs to the index it was added to.
    ImplFrameIndex other(ACQUISITION_ID, 2000);
    {
        const ImplFrameIndex source = ImplFrameIndex::fromJson(text);
        other.addFile(source.files()[0]);
    }
    // The source index is gone by now, so the record must refer to the index it was added to.
    expectOwnedBy(other);
}

} // namespace
