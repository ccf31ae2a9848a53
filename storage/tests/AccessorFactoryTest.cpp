/*
 * Checks how accessorFactory turns a path and an open mode into a zip, folder or legacy accessor,
 * or refuses the path with a logged CorruptFile. Both tests are tables: a row's make function
 * prepares the path in a fresh temporary folder, the factory runs on it, and the loop compares the
 * outcome with the row. The mode is passed as a variable because the factory may change it, so its
 * value is checked after the call. The disk is checked as well: a new path must stay absent, and a
 * refused file must keep its size.
 */
#include "LegacyFiles.h"

#include <storage/accessors/AccessorFactory.h>
#include <storage/accessors/FolderAccessor.h>
#include <storage/accessors/VolumeBufferAccessor.h>
#include <storage/accessors/ZipAccessor.h>

#include <definitions/sarnik/zv_paths.h>
#include <framestore/serialization/tiffutils.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace {

using zv::storage::accessorFactory;
using zv::storage::open_mode;
namespace fs = boost::filesystem;

enum class Kind
{
    Zip,
    Folder,
    Legacy,
};

// One accepted path. make runs before the factory and gets the full path, so it can also prepare
// things elsewhere, as the row with the unsaved index does in the working folder. modeAfter
// differs from mode only in the legacy row that asks for READ_WRITE and ends up READ_ONLY.
struct Case
{
    std::string name;
    std::string file; // inside the temporary folder
    std::function<void(const fs::path&)> make;
    open_mode mode;
    Kind kind;
    open_mode modeAfter;
};

void writeBytes(const fs::path& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the factory looks at it.
    std::ofstream(path.native(), std::ios::binary) << bytes;
}

// An index.json directly inside the folder is what makes it an archive for the factory; the
// refusal table shows the same folder without that file being rejected.
void makeFolderArchive(const fs::path& path)
{
    fs::create_directories(path);
    writeBytes(path / "index.json", "{}");
}

// Without the index the zip still holds one entry, other.txt, so such a row tests a valid zip that
// lacks an index rather than an empty one.
void makeZipArchive(const fs::path& path, bool withIndex)
{
    open_mode mode = zv::storage::CREATE;
    zv::storage::ZipAccessor zip(path, mode, nullptr);
    zip.open(mode);
    zip.writeFile(withIndex ? "{}" : "x", withIndex ? "index.json" : "other.txt");
    zip.close();
}

bool isKind(const zv::storage::Accessor& accessor, Kind kind)
{
    switch (kind) {
    case Kind::Zip:
        // The cast works on a pointer so that a wrong class yields null and a failed expectation,
        // where a reference cast would throw.
        return dynamic_cast<const zv::storage::ZipAccessor*>(&accessor) != nullptr;
    case Kind::Folder:
        return dynamic_cast<const zv::storage::FolderAccessor*>(&accessor) != nullptr;
    case Kind::Legacy:
        return dynamic_cast<const zv::storage::VolumeBufferAccessor*>(&accessor) != nullptr;
    }
    return false;
}

// The rows for new paths share this one closure. Its type is unique, which lets the loop recognise
// those rows later.
const auto NOTHING = [](const fs::path&) {};

TEST(AccessorFactoryTest, ChoosesTheAccessorByWhatIsAtThePath)
{
    using zv::storage::CREATE;
    using zv::storage::READ_ONLY;
    using zv::storage::READ_WRITE;
    // For a path that does not exist the name decides: a.vol gives a zip, while a and
    // a.vol.workdir give folders. With CREATE the old content does not matter: a.vol holding
    // "junk" still gives a zip, and a folder without an index is accepted although READ_ONLY
    // refuses it in the next test.
    const std::vector<Case> cases = {
        {"new .vol", "a.vol", NOTHING, READ_ONLY, Kind::Zip, READ_ONLY},
        {"new folder", "a", NOTHING, READ_WRITE, Kind::Folder, READ_WRITE},
        {"new working folder", "a.vol.workdir", NOTHING, READ_ONLY, Kind::Folder, READ_ONLY},
        {"existing folder archive", "a", makeFolderArchive, READ_WRITE, Kind::Folder, READ_WRITE},
        {"existing folder, created anew", "a", [](const fs::path& p) { fs::create_directories(p); }, CREATE,
         Kind::Folder, CREATE},
        {"existing .vol, created anew", "a.vol", [](const fs::path& p) { writeBytes(p, "junk"); }, CREATE, Kind::Zip,
         CREATE},
        {"existing zip .vol", "a.vol", [](const fs::path& p) { makeZipArchive(p, true); }, READ_WRITE, Kind::Zip,
         READ_WRITE},
        {"zip .vol whose only index is unsaved", "a.vol",
         [](const fs::path& p) {
             makeZipArchive(p, false);
             // The zip itself has no index here; only a subfolder of its working folder has one.
             // That is enough for acceptance, whereas the same zip without a working folder is
             // refused below.
             makeFolderArchive(zv::getWorkingDir(p) / "unsaved");
         },
         READ_ONLY, Kind::Zip, READ_ONLY},
        {"legacy .vol", "a.vol",
         [](const fs::path& p) {
             zv::storage::test::writeLegacyFile(p.native(), {0, 10});
         },
         READ_WRITE, Kind::Legacy, READ_ONLY},
        {"legacy with another extension", "a.vof",
         [](const fs::path& p) { zv::storage::test::writeLegacyFile(p.native(), {0}); }, READ_ONLY, Kind::Legacy,
         READ_ONLY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the accessor, so it is destroyed after it and the folder outlives the
        // object that refers to a path inside it.
        zv::test::TemporaryDir dir;
        const fs::path path = fs::path(dir.path().native()) / c.file;
        c.make(path);
        open_mode mode = c.mode;
        zv::test::LogCapture log;
        const auto accessor = accessorFactory(path, nullptr, mode);
        ASSERT_TRUE(accessor);
        EXPECT_TRUE(isKind(*accessor, c.kind));
        EXPECT_FALSE(accessor->isOpen());
        EXPECT_EQ(mode, c.modeAfter);
        // Compares two booleans, so the message must appear for legacy rows and must be absent for
        // the others.
        EXPECT_EQ(log.contains("Opening file in old VolCodec format"), c.kind == Kind::Legacy);
        // std::function reports the type of the closure it holds, so this is true just for rows
        // built with NOTHING. Another empty lambda written in a row would have its own type and
        // skip the check.
        if (c.make.target_type() == typeid(NOTHING)) {
            EXPECT_FALSE(fs::exists(path)) << "the factory only constructs";
        }
    }
}

TEST(AccessorFactoryTest, RefusesWhatItCannotRead)
{
    using zv::storage::READ_ONLY;
    using zv::storage::READ_WRITE;
    // The explicit length keeps the zero byte, at which a plain C string would end: six letters,
    // the zero and the version byte make 8.
    const std::string legacyStart("SARNIK\0\x04", 8);
    struct Refusal
    {
        std::string name;
        std::string file;
        std::function<void(const fs::path&)> make;
        open_mode mode;
        std::string message; // after the quoted path
        std::string prefix;
    };
    // Length separates two messages. Three, four or seven bytes cannot hold the 8-byte start and
    // fail to parse; seven signature bytes plus "\x05...." make 12 bytes, enough to read a
    // version, and are refused as an unknown format.
    const std::vector<Refusal> cases = {
        {"new file of another kind", "a.txt", NOTHING, READ_ONLY, " (unknown format)", "Cannot create file "},
        {"folder without index", "a", [](const fs::path& p) { fs::create_directories(p); }, READ_ONLY, ".",
         "No index found in folder "},
        {"folder whose index is a folder", "a", [](const fs::path& p) { fs::create_directories(p / "index.json"); },
         READ_WRITE, ".", "No index found in folder "},
        {"empty file", "a.vol", [](const fs::path& p) { writeBytes(p, ""); }, READ_ONLY, ".", "Failed to parse file "},
        {"three bytes", "a.vol", [](const fs::path& p) { writeBytes(p, "SAR"); }, READ_ONLY, ".",
         "Failed to parse file "},
        {"four bytes of the signature", "a.vof", [=](const fs::path& p) { writeBytes(p, legacyStart.substr(0, 4)); },
         READ_ONLY, ".", "Failed to parse file "},
        {"seven bytes of the signature", "a.vol", [=](const fs::path& p) { writeBytes(p, legacyStart.substr(0, 7)); },
         READ_WRITE, ".", "Failed to parse file "},
        {"another version", "a.vol", [=](const fs::path& p) { writeBytes(p, legacyStart.substr(0, 7) + "\x05...."); },
         READ_ONLY, ".", "Unknown file format for "},
        {"no signature (version 0)", "a.vol", [](const fs::path& p) { writeBytes(p, std::string(2048, '\x01')); },
         READ_ONLY, ".", "Unknown file format for "},
        {"a pipe, never read", "a.vol", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, READ_ONLY,
         ".", "Failed to parse file "},
        {"zip .vol without index", "a.vol", [](const fs::path& p) { makeZipArchive(p, false); }, READ_ONLY, ".",
         "Unknown file format for "},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::TemporaryDir dir;
        const fs::path path = fs::path(dir.path().native()) / c.file;
        c.make(path);
        const bool existed = fs::exists(path);
        // Size is taken for regular files only, because file_size reports an error for a folder or
        // a pipe. The pipe row has no writer, so a factory that opened it for blocking reading
        // would hang the test.
        const auto before = existed && fs::is_regular_file(path) ? fs::file_size(path) : 0;
        open_mode mode = c.mode;
        // The expected text is assembled around the quoted path, for example: Cannot create file
        // "<folder>/a.txt" (unknown format).
        zv::test::expectLoggedThrow<zv::framedata::CorruptFile>([&] { accessorFactory(path, nullptr, mode); },
                                                                c.prefix + "\"" + path.string() + "\"" + c.message);
        // A refusal must leave the caller's mode as it was, even for the READ_WRITE rows.
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(fs::exists(path), existed);
        if (existed && fs::is_regular_file(path)) {
            EXPECT_EQ(fs::file_size(path), before);
        }
    }
}

} // namespace
