// Every committed input of every harness (the seeds, and one regression input per fault found)
// run through the harness code of the fuzzing build, so that a reader that crashes, hangs or
// breaks a round trip again fails here without fuzzing.

#include "FuzzSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#define ZV_FUZZ_HARNESS(name) extern "C" int zvFuzzReplay_##name(const std::uint8_t* data, std::size_t size);
#include "FuzzHarnesses.inc"
#undef ZV_FUZZ_HARNESS

namespace {

using Harness = int (*)(const std::uint8_t*, std::size_t);

const std::map<std::string, Harness>& harnesses()
{
#define ZV_FUZZ_HARNESS(name) {#name, &zvFuzzReplay_##name},
    static const std::map<std::string, Harness> table = {
#include "FuzzHarnesses.inc"
    };
#undef ZV_FUZZ_HARNESS
    return table;
}

const std::filesystem::path CORPUS = ZV_FUZZ_CORPUS_DIR;

std::vector<std::filesystem::path> inputsOf(const std::string& harness)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CORPUS / harness))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string contentsOf(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class FuzzReplay : public ::testing::TestWithParam<std::string>
{
};

TEST_P(FuzzReplay, EveryCommittedInputPassesItsHarness)
{
    const std::vector<std::filesystem::path> inputs = inputsOf(GetParam());
    ASSERT_FALSE(inputs.empty()) << "no seed for " << GetParam();
    const Harness harness = harnesses().at(GetParam());
    for (const auto& file : inputs) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = contentsOf(file);
        try {
            harness(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } catch (const zv::fuzz::HarnessFailure& failure) {
            ADD_FAILURE() << "harness check failed: " << failure.what;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "exception the reader does not document: " << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& [name, harness] : harnesses())
                                 names.push_back(name);
                             return names;
                         }()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(FuzzCorpus, EveryCorpusFolderBelongsToAHarness)
{
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS)) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(harnesses().count(entry.path().filename().string()));
    }
}

} // namespace
