#pragma once

// The contract suite of zv::IZipExtractor, shared by every implementation (the fake of the tools
// tests and the real one over libzip). Include this header in exactly one test source of an
// executable that links zvtools_testing, and instantiate the suite there:
//
//   INSTANTIATE_TEST_SUITE_P(Mine, ZipExtractorContractTest,
//       ::testing::Values(zv::test::ZipExtractorKind{"Mine", [] { return makeMySubject(); }}),
//       [](const auto& info) { return info.param.name; });

#include <zvtools/testing/ZipEntryFixture.h>

#include <zvtools/Exception.h>
#include <zvtools/IZipExtractor.h>

#include <foundation/IFileSystem.h>
#include <foundation/Path.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {

/// An extractor with a folder to work in and a way to build archives it can read.
class ZipExtractorSubject
{
public:
    virtual ~ZipExtractorSubject() = default;
    virtual const zv::IZipExtractor& extractor() = 0;
    /// The file system that the extractor writes to, for checking the results.
    virtual zv::IFileSystem& fileSystem() = 0;
    /// An existing, empty folder.
    virtual zv::Path workFolder() = 0;
    /// Writes an archive holding the entries in this order.
    virtual void writeArchive(const zv::Path& archive, const std::vector<ZipEntryFixture>& entries) = 0;
};

struct ZipExtractorKind
{
    std::string name;
    std::function<std::unique_ptr<ZipExtractorSubject>()> make;
};

class ZipExtractorContractTest : public ::testing::TestWithParam<ZipExtractorKind>
{
protected:
    void SetUp() override { m_subject = GetParam().make(); }
    const zv::IZipExtractor& extractor() { return m_subject->extractor(); }
    zv::IFileSystem& fs() { return m_subject->fileSystem(); }
    zv::Path at(const std::string& relative) { return m_subject->workFolder() / relative; }
    zv::Path archive(const std::vector<ZipEntryFixture>& entries)
    {
        const zv::Path path = at("package.zip");
        m_subject->writeArchive(path, entries);
        return path;
    }

private:
    std::unique_ptr<ZipExtractorSubject> m_subject;
};

TEST_P(ZipExtractorContractTest, ExtractsEveryFileUnderTheDestinationAndCreatesIt)
{
    const zv::Path package = archive({{"bin/update/KelvoUpdater", "#!/bin/sh\n"},
                                      {"bin/update/current_version.txt", "1.0.0.30\r\n"},
                                      {"docs/", ""},
                                      {"readme.txt", "read me"}});
    const zv::Path destination = at("out/deeper");
    EXPECT_TRUE(extractor().unzip(package, destination));
    EXPECT_EQ(fs().readAll(destination / "bin/update/KelvoUpdater"), QByteArray("#!/bin/sh\n"));
    EXPECT_EQ(fs().readAll(destination / "bin/update/current_version.txt"), QByteArray("1.0.0.30\r\n"));
    EXPECT_EQ(fs().readAll(destination / "readme.txt"), QByteArray("read me"));
    EXPECT_FALSE(fs().isRegularFile(destination / "docs"));
}

TEST_P(ZipExtractorContractTest, OverwritesFilesThatAreThereAlready)
{
    const zv::Path destination = at("out");
    ASSERT_TRUE(fs().createDirectories(destination));
    ASSERT_TRUE(fs().writeAll(destination / "readme.txt", "an older and longer text"));
    EXPECT_TRUE(extractor().unzip(archive({{"readme.txt", "new"}}), destination));
    EXPECT_EQ(fs().readAll(destination / "readme.txt"), QByteArray("new"));
}

TEST_P(ZipExtractorContractTest, MissingArchiveThrowsRuntimeErrorLoggedFirst)
{
    expectLoggedThrow<zv::RuntimeError>([&] { extractor().unzip(at("missing.zip"), at("out")); },
                                        "Could not unzip update package (null zip).");
    EXPECT_FALSE(fs().exists(at("out/readme.txt")));
}

TEST_P(ZipExtractorContractTest, RefusesUnsafeEntriesNamingThemAndWritesNothing)
{
    const zv::Path destination = at("out");
    // An existing target, so that a link written by mistake would show.
    ASSERT_TRUE(fs().writeAll(at("target.txt"), "target"));
    const std::vector<ZipEntryFixture> unsafe = {
        {"../escaped.txt", "x"},
        {"bin/../../escaped.txt", "x"},
        {"bin/../inside.txt", "x"},
        {at("absolute.txt").asString(), "x"},
        {"bin/link", at("target.txt").asString(), true},
    };
    for (const auto& entry : unsafe) {
        SCOPED_TRACE(entry.name);
        const zv::Path package = archive({{"first.txt", "safe"}, entry, {"last.txt", "safe"}});
        expectLoggedThrow<zv::RuntimeError>([&] { extractor().unzip(package, destination); },
                                            "Could not unzip update package (unsafe entry " + entry.name + ").");
        for (const char* name :
             {"out/first.txt", "out/last.txt", "out/inside.txt", "out/bin/link", "escaped.txt", "absolute.txt"})
            EXPECT_FALSE(fs().exists(at(name))) << name;
        EXPECT_EQ(fs().readAll(at("target.txt")), QByteArray("target"));
        EXPECT_TRUE(fs().remove(package));
    }
}

} // namespace zv::test
