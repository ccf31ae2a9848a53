#include "FuzzOne.h"

#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Every seed and every input the fuzzer once found goes through the readers again.
TEST(FuzzCorpusTest, EveryCorpusInputIsReadOrRefusedCleanly)
{
    const std::filesystem::path corpus = std::filesystem::path(VOLCODEC_TEST_DATA_DIR) / "corpus";
    zv::test::TemporaryDir dir;
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NO_THROW(volcodec::fuzz::fuzzOne(bytes.data(), bytes.size(), dir.path()));
        ++inputs;
    }
    EXPECT_GE(inputs, 12);
}

} // namespace
