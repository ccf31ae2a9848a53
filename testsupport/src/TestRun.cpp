// The shared end of the tests' mains (TestRun.h).

#include "testsupport/TestRun.h"

#include <logging/Logger.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Several processes of one test program run at once (CTest runs one per test): each gets a
// file of its own, named after what it runs.
std::string logFileName(const std::string& program)
{
    std::string name = program;
    const std::string filter = ::testing::GTEST_FLAG(filter);
    if (filter != "*") {
        std::string part;
        for (const char c : filter)
            part += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
        // A long filter (a list of tests) is cut short and told apart by its hash.
        constexpr std::size_t MAX_PART = 120;
        if (part.size() > MAX_PART)
            part = part.substr(0, MAX_PART) + "-" + std::to_string(std::hash<std::string>{}(filter));
        name += "-" + part;
    }
    if (std::getenv("ZV_FRESH_TEST"))
        name += "-fresh";
    return name + ".log";
}

} // namespace

namespace zv::test {

int runTestsWithLog(int& argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zv::logger::init();
    zv::logger::createTestLogFile(logFileName(std::filesystem::path(argv[0]).filename().string()), argc, argv);
    const int result = RUN_ALL_TESTS();
    zv::logger::flush();
    zv::logger::reset();
    return result;
}

} // namespace zv::test
