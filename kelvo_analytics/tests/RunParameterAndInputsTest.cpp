/*
 * Checks how run parameters and input file lists are turned into JSON and read back, since the
 * JSON is what a protocol step receives. Most cases write a property to text, compare the exact
 * text, read it into an object that starts with different values and compare again. An input image
 * has two forms, told apart by a version number: a legacy one with path and stdev, and a full one
 * that adds time and location. The last case hands a written file to a real Python process, which
 * checks the structure from the reader's side.
 */
#include <kelvo_analytics/protocols/InputFileList.h>
#include <kelvo_analytics/protocols/ProtocolRunParameter.h>

#include <propstore/KeyValueStoreFactory.h>
#include <propstore/PropertyToJson.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace zv::kelvo_analytics::protocols {
namespace {

using Seconds = std::chrono::duration<double>;

std::string written(const property::Property& property)
{
    auto store = createKeyValueStore(KeyValueStoreType::Json, VersionNumber(1, 7, 0, 0));
    EXPECT_TRUE(property.serialise(*store));
    return store->toString();
}

// Hands back the result of deserialise(), so callers can assert on it before they look at the
// target.
template <class T>
bool readInto(T& target, const std::string& text)
{
    auto store = createKeyValueStore(KeyValueStoreType::Json, VersionNumber::currentVersion);
    store->read(text);
    return target.deserialise(*store);
}

TEST(ProtocolRunParameterTest, KeepsItsChildrenInOrder)
{
    const ProtocolRunParameter parameter("Threshold", "threshold", "0.5");
    EXPECT_EQ(parameter.name(), "run_parameter");
    // Fatal, because the loop below casts each child without a check and relies on there being
    // three.
    ASSERT_EQ(parameter.size(), 3u);
    const char* names[] = {"param_display_name", "param_name", "param_value"};
    const char* values[] = {"Threshold", "threshold", "0.5"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& child = static_cast<const property::StringProperty&>(parameter.at(i));
        EXPECT_EQ(child.name(), names[i]);
        EXPECT_EQ(child.value(), values[i]);
        EXPECT_EQ(child.displayName(), "");
    }
    EXPECT_EQ(parameter.paramName().value(), "threshold");
    // The keys of an object come out in alphabetical order, while the children in "value" keep the
    // order of the constructor. Python code that unpacks by position depends on the latter.
    EXPECT_EQ(written(parameter),
              R"({"displayname":"","name":"run_parameter","type":"group","value":[)"
              R"({"displayname":"","name":"param_display_name","type":"string","value":"Threshold"},)"
              R"({"displayname":"","name":"param_name","type":"string","value":"threshold"},)"
              R"({"displayname":"","name":"param_value","type":"string","value":"0.5"}]})");
}

TEST(ProtocolRunParameterTest, ComparesCopiesAndReadsBack)
{
    const ProtocolRunParameter parameter("Threshold", "threshold", "0.5");
    ProtocolRunParameter copy(parameter);
    EXPECT_EQ(copy, parameter);
    EXPECT_NE(ProtocolRunParameter("Other", "threshold", "0.5"), parameter);
    // Changing the copy must leave the original alone: the children are copied and not shared.
    copy.paramValue() = std::string("0.7");
    EXPECT_EQ(parameter.paramValue().value(), "0.5");
    // Starts out with three empty strings, so equality at the end shows that each of them was
    // really read.
    ProtocolRunParameter read("", "", "");
    ASSERT_TRUE(readInto(read, written(parameter)));
    EXPECT_EQ(read, parameter);
}

TEST(ProtocolRunParameterTest, IndexThreeIsInvalid)
{
    const ProtocolRunParameter parameter("Threshold", "threshold", "0.5");
    test::LogCapture log;
    // Caught by hand to compare the exact text; the same text must also have been logged as an
    // error. Valid indices are 0 to 2.
    try {
        (void)parameter.at(3);
        ADD_FAILURE() << "no failure";
    } catch (const zv::OutOfRange& e) {
        EXPECT_STREQ(e.what(), "Invalid index");
    }
    EXPECT_TRUE(log.contains("Invalid index", spdlog::level::err));
}

TEST(InputMipTest, LegacyFormWritesPathAndStdevOnly)
{
    // The constructor without time and location gives version 0, and version 0 is not written: the
    // text has no "version" key.
    const InputMip legacy("/data/mip_1.tif", 2.5, "input_mip", "");
    EXPECT_EQ(legacy.version(), 0);
    EXPECT_EQ(written(legacy), R"({"displayname":"","name":"input_mip","type":"group","value":[)"
                               R"({"displayname":"","name":"path","type":"string","value":"/data/mip_1.tif"},)"
                               R"({"displayname":"","name":"stdev","type":"float","value":2.5}]})");
    // The target begins in the full form with 4 seconds and location 9. Reading a legacy text has
    // to put them back to "unknown" and not leave stale values behind.
    InputMip read("", 0.0, Seconds(4.0), 9, "input_mip", "");
    ASSERT_TRUE(readInto(read, written(legacy)));
    EXPECT_EQ(read.version(), 0);
    EXPECT_EQ(read.path(), "/data/mip_1.tif");
    EXPECT_EQ(read.stdev().value(), 2.5);
    // An unknown time is NaN, which is unequal even to itself, so it needs isnan() where the other
    // fields are compared directly. An unknown location is 0.
    EXPECT_TRUE(std::isnan(read.time().value().count()));
    EXPECT_EQ(read.locationId().value(), 0);
}

TEST(InputMipTest, LegacyFormReadsByNameAndIgnoresOthers)
{
    InputMip read("", 0.0, "input_mip", "");
    // The children are in reverse order and a "time" is among them. They are matched by name, and
    // as the text carries no version it is legacy, so the time of 3.0 is ignored.
    ASSERT_TRUE(readInto(read, R"({"name":"input_mip","displayname":"","type":"group","value":[)"
                               R"({"name":"time","type":"float","value":3.0},)"
                               R"({"name":"stdev","type":"float","value":1.5},)"
                               R"({"name":"path","type":"string","value":"b.tif"}]})"));
    EXPECT_EQ(read.path(), "b.tif");
    EXPECT_EQ(read.stdev().value(), 1.5);
    EXPECT_TRUE(std::isnan(read.time().value().count()));
}

TEST(InputMipTest, FullFormRoundTrips)
{
    const InputMip full("/data/mip_2.tif", 1.25, Seconds(12.5), 42, "input_mip", "");
    EXPECT_EQ(full.version(), 1);
    // "version" follows "value" because the keys are sorted. The time is a plain number of seconds
    // under the type "duration".
    EXPECT_EQ(written(full), R"({"displayname":"","name":"input_mip","type":"group","value":[)"
                             R"({"displayname":"","name":"path","type":"string","value":"/data/mip_2.tif"},)"
                             R"({"displayname":"","name":"stdev","type":"float","value":1.25},)"
                             R"({"displayname":"","name":"time","type":"duration","value":12.5},)"
                             R"({"displayname":"","name":"location_id","type":"int","value":42}],"version":1})");
    // The opposite change of form: a legacy target has to take on time and location when the text
    // says version 1.
    InputMip read("", 0.0, "input_mip", "");
    ASSERT_TRUE(readInto(read, written(full)));
    EXPECT_EQ(read, full);
    EXPECT_EQ(read.version(), 1);
    EXPECT_EQ(read.time().value().count(), 12.5);
    EXPECT_EQ(read.locationId().value(), 42);
}

TEST(InputFileListTest, DefaultsAndEmptyMasks)
{
    const InputFileList empty;
    EXPECT_EQ(empty.name(), "input_file_list");
    EXPECT_EQ(empty.displayName(), "");
    EXPECT_EQ(empty.images().size(), 0u);
    // The image is given the name "other_name" and comes back as "input_mip": the list sets the
    // name of its children, and the other fields stay as they were.
    const InputFileList list({InputMip("a.tif", 1.0, Seconds(2.0), 3, "other_name", "")}, {}, "input_file_list", "");
    ASSERT_EQ(list.images().size(), 1u);
    EXPECT_EQ(list.images()[0].name(), "input_mip");
    EXPECT_EQ(list.images()[0].locationId().value(), 3);
    const std::string text = written(list);
    // The masks group is written even when it is empty. A reader can therefore count on two
    // groups, as the script in the next case does.
    EXPECT_NE(text.find(R"({"displayname":"Masks","name":"masks","type":"group","value":[]})"), std::string::npos)
        << text;
    InputFileList read;
    ASSERT_TRUE(readInto(read, text));
    EXPECT_EQ(read, list);
}

TEST(InputFileListTest, PythonReadsTheWrittenFile)
{
    // One legacy and one full image side by side, since the version belongs to the single image
    // and not to the list.
    const InputFileList list(
        {InputMip("/m/a.tif", 1.5, "input_mip", ""), InputMip("/m/b.tif", 2.0, Seconds(7.0), 11, "input_mip", "")},
        {InputMask("/k/a.png", "input_mask", "")}, "input_file_list", "");
    test::TemporaryDir folder;
    const auto file = folder / "input.json";
    ASSERT_TRUE(propertyToJson(list, boost::filesystem::path(file.string()), false));
    // Accepts the list either at the top level or below a "data" key. Unpacking into
    // "images,masks" raises an error unless there are exactly two groups, and a failed assert ends
    // Python with a non-zero code and its traceback in the output.
    const std::string script = "import json,sys\n"
                               "d=json.load(open(sys.argv[1]))\n"
                               "d=d.get('data',d)\n"
                               "images,masks=d['value']\n"
                               "assert d['name']=='input_file_list'\n"
                               "a,b=images['value']\n"
                               "assert [c['name'] for c in a['value']]==['path','stdev'] and 'version' not in a\n"
                               "assert [c['name'] for c in b['value']]==['path','stdev','time','location_id']\n"
                               "assert b['version']==1 and b['value'][3]['value']==11\n"
                               "assert masks['value'][0]['value'][0]['value']=='/k/a.png'\n";
    const auto outcome = test::runProgram({ZV_PYTHON, "-c", script, file.string()});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
}

} // namespace
} // namespace zv::kelvo_analytics::protocols
