#pragma once

// The independent peers of the tests: Debian's Python with SciPy and scikit-image, run as a
// child process on raw float files in a temporary folder.

#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zv::test {

inline void writeFloats(const std::filesystem::path& path, const std::vector<float>& values)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
}

inline std::vector<float> readFloats(const std::filesystem::path& path, std::size_t count)
{
    std::vector<float> values(count);
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(float)));
    EXPECT_EQ(static_cast<std::size_t>(file.gcount()), count * sizeof(float)) << path;
    return values;
}

template <class Dims>
std::string dimsText(const Dims& dims)
{
    std::string text;
    for (auto d : dims)
        text += (text.empty() ? "" : ",") + std::to_string(d);
    return text;
}

/// Runs the peer script with the arguments; fails the test when it does not succeed.
inline void runPeer(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{ZV_PYTHON, ZV_ALGOCHAIN_PEERS};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ChildOutcome outcome = runProgram(argv);
    ASSERT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
}

} // namespace zv::test
