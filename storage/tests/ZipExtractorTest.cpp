/*
 * Runs the extractor against real archives on the real file system and checks what reaches the
 * disk: contents, modes, links and refusals. The subject class plugs the extractor into a shared
 * contract suite, and the remaining tests cover what that needs real files for: execute bits,
 * umasks, links in the destination, memory use. Archives come from libzip directly, or from Python
 * where libzip cannot write one or the entry is too big to build here. The tests work in temporary
 * directories and keep no state between them; the streaming test also asks for a fresh process,
 * because it reads a process-wide peak.
 */
#include <storage/testing/ZipReaders.h>

#include <storage/utils/ExtractionTarget.h>
#include <storage/utils/ZipExtractor.h>

#include <zvtools/testing/ZipExtractorContract.h>

#include <foundation/IFileSystem.h>

#include <testsupport/Expect.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/ScopedUmask.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace bfs = boost::filesystem;

/// Writes a real zip with libzip; link entries carry the Unix link type in their attributes.
void writeZip(const fs::path& archive, const std::vector<zv::test::ZipEntryFixture>& entries)
{
    int error = 0;
    // ZIP_TRUNCATE drops whatever the file held before, so an archive has just the entries given
    // here.
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << error;
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.name.empty() && entry.name.back() == '/') {
            // A trailing slash marks a folder entry. The name goes in without it, and libzip
            // stores it with the slash: "full/" is passed as "full" and saved as "full/".
            index = zip_dir_add(zip, entry.name.substr(0, entry.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The last argument 0 leaves the buffer with the caller. libzip neither copies nor
            // frees it and reads it in zip_close, so entries must stay alive and unchanged until
            // then.
            zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        }
        ASSERT_GE(index, 0) << zip_strerror(zip);
        if (entry.symlink) {
            // Unix keeps the file mode in the upper 16 bits of the external attributes: S_IFLNK |
            // 0777 is 0xA1FF, stored as 0xA1FF0000. The entry's content then serves as the link's
            // target.
            ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16),
                      0);
        }
    }
    // The archive is written here, not by the calls above, so an unreadable source or a full disk
    // shows up only now.
    ASSERT_EQ(zip_close(zip), 0);
}

// Gives the contract suite an extractor, the operating system's file system and a work folder.
// Each instance owns its temporary directory, so subjects cannot see one another's files, and the
// folder lasts as long as the subject.
class RealZipSubject : public zv::test::ZipExtractorSubject
{
public:
    const zv::IZipExtractor& extractor() override { return m_extractor; }
    zv::IFileSystem& fileSystem() override { return zv::IFileSystem::os(); }
    zv::Path workFolder() override { return zv::Path(m_dir.path()); }
    void writeArchive(const zv::Path& archive, const std::vector<zv::test::ZipEntryFixture>& entries) override
    {
        writeZip(archive.asStd(), entries);
    }

private:
    zv::test::TemporaryDir m_dir;
    zv::storage::ZipExtractor m_extractor;
};

} // namespace

namespace zv::test {

// The suite receives a factory rather than a subject, so every call yields a new one with an empty
// work folder. The last lambda uses the kind's name as the test name suffix; GoogleTest accepts
// only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Libzip, ZipExtractorContractTest,
                         ::testing::Values(ZipExtractorKind{"Libzip",
                                                            [] { return std::make_unique<RealZipSubject>(); }}),
                         [](const auto& info) { return info.param.name; });

} // namespace zv::test

namespace {

TEST(ZipExtractorTest, EmptyArchivesAndFolderEntriesCreateOnlyWhatFilesNeed)
{
    zv::test::TemporaryDir dir;
    zv::storage::ZipExtractor extractor;
    zv::test::writePythonZip(dir / "empty.zip", {}); // libzip writes no archive without entries
    // Neither "a" nor "a/b" exists yet, so this also shows that missing parents are made, even
    // with no entry to unpack.
    EXPECT_TRUE(extractor.unzip(zv::Path(dir / "empty.zip"), zv::Path(dir / "a/b")));
    EXPECT_TRUE(fs::is_directory(dir / "a/b"));
    // Both folder entries are skipped as such. "full" appears only because full/deep/file.txt
    // needs it, while nothing lies below "lonely".
    writeZip(dir / "folders.zip", {{"lonely/", ""}, {"full/", ""}, {"full/deep/file.txt", "f"}});
    EXPECT_TRUE(extractor.unzip(zv::Path(dir / "folders.zip"), zv::Path(dir / "out")));
    EXPECT_FALSE(fs::exists(dir / "out/lonely"));
    EXPECT_EQ(zv::test::readFile(dir / "out/full/deep/file.txt"), "f");

    // A missing or foreign source fails after the destination has been made.
    const fs::path foreign = dir.writeFile("foreign.zip", "no zip at all");
    for (const fs::path& source : {dir / "missing.zip", foreign}) {
        SCOPED_TRACE(source.string());
        // Removes the folder made by the previous round, so finding it afterwards is proof of this
        // round's call.
        fs::remove_all(dir / "made");
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] { extractor.unzip(zv::Path(source), zv::Path(dir / "made")); },
            "Could not unzip update package (null zip).");
        EXPECT_TRUE(fs::is_directory(dir / "made"));
    }
}

TEST(ZipExtractorTest, AProgramOfThePackageStaysExecutableAndNoOtherFileBecomesSo)
{
    zv::test::TemporaryDir dir;
    int error = 0;
    zip_t* zip = zip_open((dir / "package.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << error;
    const std::string program = "#!/bin/sh\n";
    const std::string text = "notes";
    // The content is held by reference because libzip reads the buffers at zip_close; the two
    // strings above outlive that call.
    const struct
    {
        const char* name;
        const std::string& content;
        zip_uint8_t system;
        // Read according to the system field: a Unix file mode, or the plain DOS attributes.
        zip_uint32_t mode;
    } entries[] = {{"bin/KelvoUpdater", program, ZIP_OPSYS_UNIX, S_IFREG | 04755},
                   {"bin/readme.txt", text, ZIP_OPSYS_UNIX, S_IFREG | 0666},
                   {"bin/dos.exe", text, ZIP_OPSYS_DOS, 0x20}};
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index = zip_file_add(zip, entry.name, source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(zip);
        // Only a Unix mode belongs in the upper half: S_IFREG | 04755 is 0x89ED and becomes
        // 0x89ED0000. The DOS value is stored unshifted.
        const zip_uint32_t attributes = entry.system == ZIP_OPSYS_UNIX ? entry.mode << 16 : entry.mode;
        ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, entry.system, attributes),
                  0);
    }
    ASSERT_EQ(zip_close(zip), 0);

    ASSERT_TRUE(zv::storage::ZipExtractor().unzip(zv::Path(dir / "package.zip"), zv::Path(dir / "out")));
    struct stat info
    {
    };
    ASSERT_EQ(::stat((dir / "out/bin/KelvoUpdater").c_str(), &info), 0);
    // The execute bits come over; the set-user-id bit and the others' write bit never do.
    EXPECT_EQ(info.st_mode & 0111, 0111u);
    EXPECT_EQ(info.st_mode & 04002, 0u);
    // The .exe name earns no execute bit, since that entry has no Unix mode to grant one. The
    // readme asks for 0666, so the check on others' write bit has something to take away.
    for (const char* plain : {"out/bin/readme.txt", "out/bin/dos.exe"}) {
        SCOPED_TRACE(plain);
        ASSERT_EQ(::stat((dir / plain).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0111, 0u);
        EXPECT_EQ(info.st_mode & 0002, 0u);
    }
}

// The one helper every caller that unpacks entries goes through: nothing it lets pass can land
// outside the destination.
TEST(ExtractionTargetTest, RefusesEveryNameThatCouldLeaveTheDestination)
{
    zv::test::TemporaryDir dir;
    const bfs::path destination((dir / "dest").string());
    fs::create_directories(dir / "dest/real");
    fs::create_directories(dir / "elsewhere");
    // "real" is a true folder and "linked" leads out of the destination, so the two differ on disk
    // though their names look equally harmless.
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest/linked");
    struct Case
    {
        // A std::string with an explicit length, since one case has a NUL inside: "nul\0inside" is
        // 10 characters, and a plain C string would end after 3.
        std::string name;
        // Whether the entry is itself a symbolic link. "real/link" has an acceptable name and is
        // refused for this flag alone.
        bool link;
        bool allowed;
    };
    // Any ".." part is refused, even where the path would end up inside, as "a/../b" would at "b".
    // A leading "./" is harmless and passes. Empty and "." name the destination itself, not a file
    // in it.
    const std::vector<Case> cases = {
        {"file.txt", false, true},
        {"real/file.txt", false, true},
        {"new/deeper/file.txt", false, true},
        {"./file.txt", false, true},
        {"", false, false},
        {".", false, false},
        {"/etc/passwd", false, false},
        {(dir / "absolute.txt").string(), false, false},
        {"../escaped.txt", false, false},
        {"a/../b", false, false},
        {"a/../../b", false, false},
        {"a/..", false, false},
        {"real/link", true, false},
        {"linked/file.txt", false, false},
        {std::string("nul\0inside", 10), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = zv::storage::extractionTarget(destination, c.name, c.link);
        EXPECT_EQ(target.has_value(), c.allowed);
        if (target) {
            const std::string text = target->lexically_normal().string();
            // The added slash keeps a sibling such as "dest2" from counting as inside "dest".
            // Searching from position 0 backwards makes rfind a prefix test.
            EXPECT_EQ(text.rfind(destination.string() + "/", 0), 0u) << text;
        }
    }
    EXPECT_EQ(zv::storage::extractionTarget(destination, "real/file.txt", false), destination / "real/file.txt");

    // A link already at the target is replaced, its own target left as it was.
    const fs::path outside = dir.writeFile("outside.txt", "outside");
    fs::create_symlink(outside, dir / "dest/at-target");
    // The 3 is the byte count of "new".
    ASSERT_TRUE(zv::storage::writeExtractedFile(destination / "at-target", "new", 3));
    EXPECT_FALSE(fs::is_symlink(dir / "dest/at-target"));
    EXPECT_EQ(zv::test::readFile(dir / "dest/at-target"), "new");
    EXPECT_EQ(zv::test::readFile(outside), "outside");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

/// The peak resident size of this process so far (VmHWM), in bytes.
std::uint64_t peakResident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel gives the value in kB, as in "VmHWM:   5120 kB". Six characters are skipped,
        // stoull passes over the blanks and stops at the unit, and 5120 * 1024 gives 5242880
        // bytes.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// A package's entry is streamed to disk in pieces: a signed package whose version file holds
// 600 MiB (in about 600 KiB of zip) is unpacked without holding it.
TEST(ZipExtractorTest, AnEntryIsStreamedToDiskWithoutBeingHeldWhole)
{
    // The peak never falls during a process's life, so an earlier test with a high peak would hide
    // growth here.
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    const fs::path archive = dir / "package.zip";
    // Another process builds the archive, so the memory that takes is not counted in this one's
    // peak.
    const zv::test::ChildOutcome made =
        zv::test::runProgram({"/usr/bin/python3", "-c",
                              "import sys, zipfile\n"
                              "chunk = b'1' * (1 << 20)\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "    with z.open('bin/update/current_version.txt', 'w') as f:\n"
                              "        for _ in range(600):\n"
                              "            f.write(chunk)\n",
                              archive.string()});
    ASSERT_TRUE(made.exited && made.exitCode == 0) << made.output;
    // An archive below 1 MiB cannot itself explain a large growth, even if it were read whole.
    ASSERT_LT(fs::file_size(archive), std::uintmax_t{1} << 20);
    const std::uint64_t before = peakResident();
    EXPECT_TRUE(zv::storage::ZipExtractor().unzip(zv::Path(archive), zv::Path(dir / "out")));
    const std::uint64_t grown = peakResident() - before;
    EXPECT_EQ(fs::file_size(dir / "out" / "bin" / "update" / "current_version.txt"), std::uintmax_t{600} << 20);
    // Holding the entry whole would add at least 600 MiB, far above this limit, which leaves room
    // for buffers and library overhead.
    EXPECT_LT(grown, std::uint64_t{64} << 20) << grown / (1 << 20) << " MiB";
}

TEST(ZipExtractorTest, ALinkAlreadyAtATargetIsReplacedNotFollowed)
{
    zv::test::TemporaryDir dir;
    const fs::path outside = dir.writeFile("outside.txt", "outside");
    fs::create_directories(dir / "dest/bin");
    fs::create_symlink(outside, dir / "dest/bin/tool");
    writeZip(dir / "package.zip", {{"bin/tool", "new tool"}});
    EXPECT_TRUE(zv::storage::ZipExtractor().unzip(zv::Path(dir / "package.zip"), zv::Path(dir / "dest")));
    EXPECT_EQ(zv::test::readFile(dir / "dest/bin/tool"), "new tool");
    EXPECT_EQ(zv::test::readFile(outside), "outside");
    // A folder of the destination that is a link is refused as a whole.
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest/lib");
    // The good entry comes first on purpose: an extractor that checked names while writing would
    // leave first.txt behind before it reached lib/file.txt.
    writeZip(dir / "linked.zip", {{"first.txt", "x"}, {"lib/file.txt", "x"}});
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { zv::storage::ZipExtractor().unzip(zv::Path(dir / "linked.zip"), zv::Path(dir / "dest")); },
        "Could not unzip update package (unsafe entry lib/file.txt).");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "dest/first.txt"));
}

// What the package unpacks goes below the updater's folder in the folder every user shares, and
// the updater loads from there: no folder or file of it may be open to others, whatever the
// umask, nor stay so from an earlier install.
TEST(ZipExtractorTest, WhatThePackageUnpacksIsOpenToNobodyElseWhateverTheUmask)
{
    // The first two masks let through write bits for others or the group, the third strips all
    // their access. The trace shows the mask in decimal, so 077 reads as 63.
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        zv::test::TemporaryDir dir;
        const fs::path out = dir / "out";
        // Left by an install under a looser umask.
        fs::create_directories(out / "bin/update/plugins");
        // Set explicitly, because the modes of newly created folders depend on the umask the test
        // runs under.
        fs::permissions(out / "bin/update/plugins", fs::perms::all);
        std::ofstream(out / "bin/update/plugins/plugin.so") << "old";
        // This gives 0677: writable by all and executable for everyone but the owner, so both
        // kinds of leftover bits must go.
        fs::permissions(out / "bin/update/plugins/plugin.so", fs::perms::all & ~fs::perms::owner_exec);
        int error = 0;
        zip_t* zip = zip_open((dir / "package.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr) << error;
        const std::string content = "x";
        for (const auto& [name, mode] :
             std::vector<std::pair<std::string, zip_uint32_t>>{{"bin/update/KelvoUpdater", S_IFREG | 0777},
                                                               {"bin/update/plugins/plugin.so", S_IFREG | 0666},
                                                               {"bin/update/plugins/deep/er/data.txt", S_IFREG | 0600},
                                                               {"bin/update/current_version.txt", S_IFREG | 0644}}) {
            zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
            const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
            ASSERT_GE(index, 0) << zip_strerror(zip);
            ASSERT_EQ(
                zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16),
                0);
        }
        ASSERT_EQ(zip_close(zip), 0);
        {
            // The mask covers the unpacking alone; the fixtures above and the checks below run
            // under the process's own umask.
            const zv::test::ScopedUmask umask(mask);
            ASSERT_TRUE(zv::storage::ZipExtractor().unzip(zv::Path(dir / "package.zip"), zv::Path(out)));
        }
        // Only executability is taken from the entry: 0777 becomes 0755, while 0666, 0600 and 0644
        // all become 0644. Under umask 077 a plainly created folder would get 0700, so 0755
        // requires setting the mode explicitly.
        const std::vector<std::pair<std::string, int>> expected = {
            {"bin", 0755},
            {"bin/update", 0755},
            {"bin/update/plugins", 0755},
            {"bin/update/plugins/deep", 0755},
            {"bin/update/plugins/deep/er", 0755},
            {"bin/update/KelvoUpdater", 0755},
            {"bin/update/plugins/plugin.so", 0644},
            {"bin/update/plugins/deep/er/data.txt", 0644},
            {"bin/update/current_version.txt", 0644},
        };
        for (const auto& [name, mode] : expected)
            EXPECT_EQ(zv::test::modeOf((out / name).c_str()), mode) << name;
        EXPECT_EQ(zv::test::readFile(out / "bin/update/plugins/plugin.so"), "x");
    }
}

/// The bytes the allocator has handed out and not had back.
std::size_t heapInUse()
{
    // glibc counts large blocks mapped on their own elsewhere; buffers of some 16 KB normally stay
    // below that size and show up here.
    return mallinfo2().uordblks;
}

// A folder that cannot be made on an entry's way (a file is in its place) refuses the package with
// the reason, and leaves no entry of the archive open: failing again and again holds no memory.
TEST(ZipExtractorTest, AFolderThatCannotBeMadeRefusesThePackageAndKeepsNothingOpen)
{
    zv::test::TemporaryDir dir;
    // A long run of one letter compresses well, so the entry is stored deflated and opening it
    // needs an inflater.
    writeZip(dir / "package.zip", {{"bin/update/plugins/plugin.so", std::string(40000, 'p')}});
    const fs::path out = dir / "out";
    fs::create_directories(out / "bin/update");
    std::ofstream(out / "bin/update/plugins") << "a file where a folder goes";
    const auto refuse = [&] {
        zv::test::expectLoggedThrow<zv::RuntimeError>(
            [&] { zv::storage::ZipExtractor().unzip(zv::Path(dir / "package.zip"), zv::Path(out)); },
            "Could not unzip update package (the folder " + (out / "bin/update/plugins").string()
                + " cannot be made: something else is there).");
    };
    for (int i = 0; i < 4; ++i)
        refuse(); // the logger's and the library's own first allocations
    const std::size_t before = heapInUse();
    constexpr int refusals = 100;
    for (int i = 0; i < refusals; ++i)
        refuse();
    const std::size_t after = heapInUse();
    // An entry left open holds its inflater's buffers, some 16 KB.
    EXPECT_LT(after, before + refusals * std::size_t{1024}) << (after - before) / refusals << " bytes a refusal";
    EXPECT_EQ(zv::test::readFile(out / "bin/update/plugins"), "a file where a folder goes");
}

} // namespace
