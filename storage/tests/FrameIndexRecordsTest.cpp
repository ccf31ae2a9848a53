/*
 * Checks that the records describing stored frames survive a trip through JSON, refuse damaged
 * input with exact messages, and behave as values and as Qt meta types. The sample functions build
 * valid records that nest: an index holds a description and a list of files. The tests turn a
 * record into a plain property group, either by parsing its JSON or by copying its children with
 * some altered, and hand that group to the record's reading constructor. Tests share no fixture,
 * so each starts from freshly built records.
 */
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/index/AcquiredFileList.h>
#include <storage/vol_files/index/FrameIndex.h>
#include <storage/vol_files/index/FramesContentMap.h>

#include <properties/ValidationError.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::storage::AcquiredFile;
using zv::storage::AcquiredFileList;
using zv::storage::FrameDescription;
using zv::storage::FrameIndex;
using zv::storage::FramesContentMap;
using Seconds = std::chrono::duration<double>;

AcquiredFile sampleFile(const std::string& path, bool processed = false)
{
    return AcquiredFile("rivolume", "tiff16", path, AcquiredFile::RELATIVE, zv::annotations::Annotations(Seconds(1.5)),
                        processed);
}

FrameDescription sampleDescription(double seconds)
{
    FrameDescription::FluoChannelList channels;
    channels.push_back(zv::SimpleProperty<std::string>("GFP", "name", ""));
    channels.push_back(zv::SimpleProperty<std::string>("RFP", "name", ""));
    return FrameDescription(true, false, channels, false, true, Seconds(seconds));
}

FrameIndex sampleIndex()
{
    // The folder 0000001500 agrees with the 1.5 s description: a frame's name is its time in
    // milliseconds, padded to ten digits. The two files differ in path and in the processed flag.
    return FrameIndex(sampleDescription(1.5), "acq-42",
                      AcquiredFileList({sampleFile("0000001500/ri.tiff"), sampleFile("0000001500/holo.tiff", true)}));
}

/// The record's children as a plain stored group, with some left out or replaced.
zv::GroupProperty storedWithout(const zv::GroupProperty& record, const std::set<std::string>& removed,
                                const std::shared_ptr<zv::Property>& replacement = nullptr)
{
    zv::GroupProperty::Children children;
    for (const auto& child : record.value()) {
        // The replacement is tested first, so it wins even over a name listed in removed. It takes
        // the place of the child with its name, keeping the order; if the record has no such
        // child, nothing is added.
        if (replacement && child->name() == replacement->name())
            children.push_back(replacement);
        else if (!removed.count(child->name()))
            children.push_back(child->clone());
    }
    // The record's own name is kept because the readers quote it in their errors, as in "not found
    // in property index".
    return zv::GroupProperty(children, record.name(), "");
}

// Needs a Record with a constructor from a GroupProperty and an equality operator. Comparing bytes
// also catches a changed key order or number format, which equality of the records might not show.
template <typename Record>
void expectByteIdenticalRoundTrip(const Record& record)
{
    const QByteArray first = zv::propertyToByteArray(record);
    const auto stored = zv::byteArrayToProperty(first);
    // The reference cast throws std::bad_cast if the parsed JSON is not a group, which fails the
    // test before anything is compared.
    const Record read(dynamic_cast<const zv::GroupProperty&>(*stored));
    EXPECT_EQ(zv::propertyToByteArray(read), first);
    EXPECT_TRUE(read == record);
}

TEST(FrameIndexRecordsTest, JsonRoundTripsAreByteIdentical)
{
    {
        SCOPED_TRACE("AcquiredFile");
        expectByteIdenticalRoundTrip(sampleFile("a/b.tiff"));
    }
    {
        SCOPED_TRACE("FrameDescription");
        expectByteIdenticalRoundTrip(sampleDescription(2.25));
    }
    {
        SCOPED_TRACE("FrameIndex");
        expectByteIdenticalRoundTrip(sampleIndex());
    }
    {
        SCOPED_TRACE("FramesContentMap");
        // The times run backwards, 3.0 then 1.0, and the second description has no channels, so an
        // unsorted map and an empty list are both covered.
        expectByteIdenticalRoundTrip(FramesContentMap({sampleDescription(3.0), FrameDescription(Seconds(1.0))}));
    }
}

TEST(FrameIndexRecordsTest, TheJsonFormKeepsTheKeysInOrder)
{
    const std::string json = zv::propertyToByteArray(sampleFile("p")).toStdString();
    std::size_t last = 0;
    // The quotes are part of each search text, so a key cannot match inside a longer word.
    for (const char* key : {"\"file\"", "\"frame_datatype\"", "\"serialize_format\"", "\"path\"", "\"protocol\"",
                            "\"processed\"", "\"annotations\""}) {
        const std::size_t at = json.find(key);
        // This must come before the order check: npos is the largest size_t and would pass as
        // being after the previous key.
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
}

// Reading is wrapped in a function so that the exception is thrown inside the loop's try block,
// not while the table is being built.
struct DamagedCase
{
    std::string title;
    std::function<void()> read;
    std::string message;
};

// Removing two keys at once shows which one is looked up first, and that is not the stored order.
// Path is written before processed, yet with both gone the message names processed. Changing the
// lookup order in a reading constructor therefore changes these messages.
TEST(FrameIndexRecordsTest, ADamagedRecordNamesItsFirstMissingOrMistypedKey)
{
    const AcquiredFile file = sampleFile("p");
    const FrameDescription description = sampleDescription(1.0);
    const FrameIndex index = sampleIndex();
    const std::vector<DamagedCase> cases{
        {"processed before path",
         [&] {
             AcquiredFile(storedWithout(file, {"path", "processed"}));
         },
         "processed not found in property file"},
        {"annotations before the rest",
         [&] {
             AcquiredFile(storedWithout(file, {"frame_datatype", "annotations"}));
         },
         "annotations not found in property file"},
        {"frame_datatype last", [&] { AcquiredFile(storedWithout(file, {"frame_datatype"})); },
         "frame_datatype not found in property file"},
        {"time first",
         [&] {
             FrameDescription(storedWithout(description, {"time", "has_ri_vol"}));
         },
         "time not found in property frame_description"},
        {"fluo_channels",
         [&] {
             FrameDescription(storedWithout(description, {"fluo_channels", "has_ri_vol"}));
         },
         "fluo_channels not found in property frame_description"},
        {"files first",
         [&] {
             FrameIndex(storedWithout(index, {"frame_description", "files"}));
         },
         "files not found in property index"},
        {"acquisition_id",
         [&] {
             FrameIndex(storedWithout(index, {"acquisition_id", "frame_description"}));
         },
         "acquisition_id not found in property index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            c.read();
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const zv::ValidationError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    const auto mistyped = std::make_shared<zv::SimpleProperty<std::string>>("yes", "processed", "");
    try {
        AcquiredFile read(storedWithout(file, {}, mistyped));
        FAIL() << "a string flag was read";
    } catch (const zv::ValidationError& e) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test; the rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("processed in property file doesn't match expected type: ", 0), 0u)
            << e.what();
    }
}

TEST(FrameIndexRecordsTest, ProtocolTexts)
{
    const std::vector<std::pair<AcquiredFile::protocol_t, std::string>> known{
        {AcquiredFile::FILE, "file"}, {AcquiredFile::HTTP, "http"}, {AcquiredFile::RELATIVE, "relative"}};
    for (const auto& [protocol, text] : known) {
        SCOPED_TRACE(text);
        AcquiredFile file = sampleFile("p");
        file.setProtocol(protocol);
        EXPECT_EQ(dynamic_cast<const zv::SimpleProperty<std::string>&>(*file.at("protocol")).value(), text);
        // The cast to the base selects the constructor that reads a group. Without it the copy
        // constructor would run and the protocol text would never be parsed.
        EXPECT_EQ(AcquiredFile(static_cast<const zv::GroupProperty&>(file)).protocol(), protocol);
    }
    // Texts must match whole and in lower case: "https" is not taken for "http", and an empty text
    // is refused too.
    for (const std::string text : {"File", "https", "", "RELATIVE"}) {
        SCOPED_TRACE(text);
        const auto stored =
            storedWithout(sampleFile("p"), {}, std::make_shared<zv::SimpleProperty<std::string>>(text, "protocol", ""));
        try {
            AcquiredFile read(stored);
            ADD_FAILURE() << "read";
        } catch (const zv::InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), "String \"" + text + "\" is not a valid protocol");
        }
    }
    EXPECT_THROW(sampleFile("p").setProtocol(static_cast<AcquiredFile::protocol_t>(7)), zv::LogicError);
}

TEST(FrameIndexRecordsTest, DefaultConstructorsExistOnlyToFail)
{
    EXPECT_THROW(AcquiredFile(), zv::LogicError);
    EXPECT_THROW(FrameDescription(), zv::LogicError);
    EXPECT_THROW(FrameIndex(), zv::LogicError);
    // The line above already proves the throw; this block pins its text.
    try {
        FrameIndex index;
    } catch (const zv::LogicError& e) {
        EXPECT_STREQ(e.what(), "Can't construct an invalid FrameIndex. This is here for compilation purposes.");
    }
}

TEST(FrameIndexRecordsTest, FrameDescriptionsTimesAndOrder)
{
    // The integer argument selects the constructor taking milliseconds, so 2500 becomes 2.5 s,
    // while Seconds arguments are used as they are.
    const FrameDescription fromMilliseconds(true, true, {}, false, false, std::int64_t{2500});
    EXPECT_DOUBLE_EQ(fromMilliseconds.time().value().count(), 2.5);
    const FrameDescription empty(Seconds(3.0));
    EXPECT_FALSE(empty.hasRiVol().value());
    EXPECT_FALSE(empty.hasHolograms().value());
    EXPECT_TRUE(empty.fluoChannels().empty());
    EXPECT_FALSE(empty.reconstructionFailed().value());
    EXPECT_FALSE(empty.reconstructionWarning().value());

    // Equal times must compare as not less in both directions, as the ordering rules of the
    // standard sort demand.
    const FrameDescription one(Seconds(1.0)), alsoOne(Seconds(1.0)), two(Seconds(2.0));
    EXPECT_FALSE(one < alsoOne);
    EXPECT_FALSE(alsoOne < one);
    EXPECT_TRUE(one < two);
    EXPECT_FALSE(two < one);

    FramesContentMap frames(
        {FrameDescription(Seconds(3.0)), FrameDescription(Seconds(1.0)), FrameDescription(Seconds(2.0))});
    frames.sortByFrameTime();
    std::vector<double> times;
    for (const auto& frame : frames)
        times.push_back(frame.time().value().count());
    EXPECT_EQ(times, (std::vector<double>{1.0, 2.0, 3.0}));
    FramesContentMap none;
    none.sortByFrameTime();
    EXPECT_TRUE(none.empty());
}

TEST(FrameIndexRecordsTest, CopiesAndAssignmentsAreDeep)
{
    const FrameIndex original = sampleIndex();
    FrameIndex copy = original;
    // Changes go through references into the copy, so a property shared with the original would
    // show up there.
    copy.description().hasRiVol().setValue(false);
    copy.files()[0].path().setValue("changed");
    EXPECT_TRUE(original.description().hasRiVol().value());
    EXPECT_EQ(original.files()[0].path().value(), "0000001500/ri.tiff");

    FrameIndex assigned(FrameDescription(Seconds(9.0)), "other");
    assigned = original;
    EXPECT_TRUE(assigned == original);
    assigned.files()[0].path().setValue("changed again");
    EXPECT_EQ(original.files()[0].path().value(), "0000001500/ri.tiff");
}

TEST(FrameIndexRecordsTest, RemoveFileRemovesEveryEqualEntryOnly)
{
    FrameIndex index(sampleDescription(1.0), "acq",
                     AcquiredFileList({sampleFile("a"), sampleFile("b"), sampleFile("a")}));
    // Equality covers the flag as well as the path, so neither "a" entry matches and all three
    // files stay.
    index.removeFile(sampleFile("a", true)); // differs in "processed" only
    EXPECT_EQ(index.files().size(), 3u);
    index.removeFile(sampleFile("a"));
    // Fatal on purpose, since the next line indexes the list. Both "a" entries went in a single
    // call.
    ASSERT_EQ(index.files().size(), 1u);
    EXPECT_EQ(index.files()[0].path().value(), "b");
    index.removeFile(sampleFile("z"));
    EXPECT_EQ(index.files().size(), 1u);
}

TEST(FrameIndexRecordsTest, RecordsAreMetaTypesUnderThreeNames)
{
    // Registering twice must be harmless.
    zv::registerStorageMetaTypes();
    zv::registerStorageMetaTypes();
    for (const std::string& name :
         {std::string("AcquiredFile"), std::string("AcquiredFileList"), std::string("FrameDescription"),
          std::string("FramesContentMap"), std::string("FrameIndex")}) {
        // Qt looks types up by the exact text of the name, so each spelling, such as FrameIndex,
        // storage::FrameIndex and zv::storage::FrameIndex, has to be registered.
        for (const std::string& alias : {name, "storage::" + name, "zv::storage::" + name}) {
            SCOPED_TRACE(alias);
            EXPECT_TRUE(QMetaType::fromName(alias.c_str()).isValid());
        }
    }
    // An alias must lead to the same type id, not to a second type.
    EXPECT_EQ(QMetaType::fromName("storage::FrameIndex").id(), qMetaTypeId<FrameIndex>());
    const QVariant variant = QVariant::fromValue(sampleIndex());
    EXPECT_TRUE(variant.value<FrameIndex>() == sampleIndex());
}

} // namespace
