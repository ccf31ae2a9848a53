#pragma once

#include <zvtools/CommandLineArgument.h>

#include <boost/filesystem/path.hpp>

namespace zv {

/// The test-data root: the environment variable ZV_TEST_DATA_ROOT when set, else the folder
/// chosen when the library was built. Read once per process.
const boost::filesystem::path& testDataRoot();

/// "--mock_data <folder>": the folder of the mock test data.
class MockDataPathArgument : public CommandLineArgument
{
public:
    MockDataPathArgument() = default;
    MockDataPathArgument(const MockDataPathArgument&) = default;
    MockDataPathArgument(MockDataPathArgument&&) = default;
    MockDataPathArgument& operator=(const MockDataPathArgument&) = default;
    MockDataPathArgument& operator=(MockDataPathArgument&&) = default;

    /// The folder given on the command line, else the default: "mock" in the test-data root.
    boost::filesystem::path value() const;
    /// True when the option was given.
    explicit operator bool() const { return !m_path.empty(); }

    static const boost::filesystem::path& defaultPath();

private:
    QCommandLineOption option() const override;
    /// Keeps the path in every case; accepts only an existing directory.
    bool parse(const QString& value) override;

    boost::filesystem::path m_path;
};

} // namespace zv
