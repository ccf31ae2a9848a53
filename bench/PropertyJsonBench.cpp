// Writing and reading a record of 10,000 leaves through the property JSON form, against building
// and parsing the same document with jsoncpp alone: the cost of the property layer on top.

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <zvtools/JsonSerializer.h>

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int LEAVES = 10000;

std::string leafName(int i)
{
    return "leaf_" + std::to_string(i);
}

zv::GroupProperty makeRecord()
{
    zv::GroupProperty::Children children;
    children.reserve(LEAVES);
    for (int i = 0; i < LEAVES; ++i) {
        switch (i % 4) {
        case 0:
            children.push_back(std::make_shared<zv::NumericProperty<int>>(i, leafName(i), "", 0, 1000000));
            break;
        case 1:
            children.push_back(std::make_shared<zv::NumericProperty<double>>(i * 0.25, leafName(i), ""));
            break;
        case 2:
            children.push_back(
                std::make_shared<zv::SimpleProperty<std::string>>("text " + std::to_string(i), leafName(i), ""));
            break;
        default:
            children.push_back(std::make_shared<zv::SimpleProperty<bool>>(i % 8 == 3, leafName(i), ""));
            break;
        }
    }
    return zv::GroupProperty(children, "record", "");
}

struct LeafTexts
{
    std::string name;
    std::string displayName;
    std::string text;
};

// Texts made once, so that the direct build does only what the property writer does per leaf.
const std::vector<LeafTexts>& leafTexts()
{
    static const std::vector<LeafTexts> texts = [] {
        std::vector<LeafTexts> all;
        for (int i = 0; i < LEAVES; ++i)
            all.push_back({leafName(i), zv::Property::displayNameFromName(leafName(i)), "text " + std::to_string(i)});
        return all;
    }();
    return texts;
}

// The same document, member for member, built directly.
Json::Value makeJsonRecord()
{
    const auto& texts = leafTexts();
    Json::Value root(Json::objectValue);
    root["type"] = "group";
    root["name"] = "record";
    root["displayname"] = "Record";
    Json::Value& list = root["value"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < LEAVES; ++i) {
        Json::Value& leaf = list.append(Json::Value(Json::objectValue));
        leaf["name"] = texts[i].name;
        leaf["displayname"] = texts[i].displayName;
        switch (i % 4) {
        case 0:
            leaf["type"] = "int";
            leaf["value"] = i;
            leaf["min"] = 0;
            leaf["max"] = 1000000;
            break;
        case 1:
            leaf["type"] = "float";
            leaf["value"] = i * 0.25;
            break;
        case 2:
            leaf["type"] = "string";
            leaf["value"] = texts[i].text;
            break;
        default:
            leaf["type"] = "bool";
            leaf["value"] = i % 8 == 3;
            break;
        }
    }
    return root;
}

void BM_PropertyWrite(benchmark::State& state)
{
    const zv::GroupProperty record = makeRecord();
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::propertyToByteArray(record));
}
BENCHMARK(BM_PropertyWrite)->Unit(benchmark::kMillisecond);

void BM_JsoncppBuildAndWrite(benchmark::State& state)
{
    leafTexts();
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::writeToString(makeJsonRecord(), false));
}
BENCHMARK(BM_JsoncppBuildAndWrite)->Unit(benchmark::kMillisecond);

void BM_PropertyParse(benchmark::State& state)
{
    const QByteArray text = zv::propertyToByteArray(makeRecord());
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::byteArrayToProperty(text));
}
BENCHMARK(BM_PropertyParse)->Unit(benchmark::kMillisecond);

void BM_JsoncppParse(benchmark::State& state)
{
    const std::string text = zv::writeToString(makeJsonRecord(), false);
    if (text != zv::propertyToByteArray(makeRecord()).toStdString()) {
        state.SkipWithError("the two documents differ");
        return;
    }
    const Json::CharReaderBuilder builder;
    for (auto _ : state) {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_JsoncppParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
