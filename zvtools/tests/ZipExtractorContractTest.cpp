// The fake extractor of the installer tests obeys the same contract as the real one.

#include <zvtools/testing/FakeZipExtractor.h>

#include <foundation/OsFileSystem.h>

#include <testsupport/MemoryFileSystem.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/testing/ZipExtractorContract.h>

namespace zv::test {
namespace {

class FakeOnDisk : public ZipExtractorSubject
{
public:
    const IZipExtractor& extractor() override { return m_extractor; }
    IFileSystem& fileSystem() override { return IFileSystem::os(); }
    Path workFolder() override { return Path(m_dir.path()); }
    void writeArchive(const Path& archive, const std::vector<ZipEntryFixture>& entries) override
    {
        ASSERT_TRUE(IFileSystem::os().writeAll(archive, FakeZipExtractor::archiveOf(entries)));
    }

private:
    TemporaryDir m_dir;
    FakeZipExtractor m_extractor{IFileSystem::os()};
};

class FakeInMemory : public ZipExtractorSubject
{
public:
    FakeInMemory() { EXPECT_TRUE(m_fs.createDirectories(Path("/work"))); }
    const IZipExtractor& extractor() override { return m_extractor; }
    IFileSystem& fileSystem() override { return m_fs; }
    Path workFolder() override { return Path("/work"); }
    void writeArchive(const Path& archive, const std::vector<ZipEntryFixture>& entries) override
    {
        ASSERT_TRUE(m_fs.writeAll(archive, FakeZipExtractor::archiveOf(entries)));
    }

private:
    MemoryFileSystem m_fs;
    FakeZipExtractor m_extractor{m_fs};
};

INSTANTIATE_TEST_SUITE_P(
    Fake, ZipExtractorContractTest,
    ::testing::Values(ZipExtractorKind{"OnDisk", [] { return std::unique_ptr<ZipExtractorSubject>(new FakeOnDisk); }},
                      ZipExtractorKind{"InMemory",
                                       [] { return std::unique_ptr<ZipExtractorSubject>(new FakeInMemory); }}),
    [](const ::testing::TestParamInfo<ZipExtractorKind>& info) { return info.param.name; });

} // namespace
} // namespace zv::test
