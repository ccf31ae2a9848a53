// Opening a file or folder below a shared folder on descriptors, level by level, on real folders.

#include <foundation/OwnedFile.h>

#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zv::OwnedFile;
using zv::Path;

// Mode 0755: only the owner may write. The tests set it with fs::permissions because the modes of
// freshly created entries depend on the umask; a umask of 002 would leave folders at 0775, which
// open refuses.
constexpr fs::perms PLAIN = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                            | fs::perms::others_read | fs::perms::others_exec;

// Gives an empty string when the path cannot be opened, so a failed read shows up as a mismatch
// with the expected text.
std::string contentOf(const std::string& path)
{
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

class OwnedFileTest : public ::testing::Test
{
protected:
    OwnedFileTest()
    {
        fs::create_directories(folder);
        // Each level gets its mode separately, since every folder from the shared one down to the
        // opened one can cause a refusal.
        for (const fs::path& level : {shared, shared / "a", folder})
            fs::permissions(level, PLAIN);
        // The temporary stream closes at the end of this statement, so the text is on the file
        // before a test reads it.
        std::ofstream(file) << "checked";
        fs::permissions(file, PLAIN);
    }

    // These members are initialised in the order of declaration and each path builds on the one
    // before it, so the order must stay.
    zv::test::TemporaryDir dir;
    const fs::path shared = dir / "shared";
    const fs::path folder = shared / "a" / "b";
    const fs::path file = folder / "program";
};

TEST_F(OwnedFileTest, OpensWhatNobodyElseCanChangeAndRefusesTheRest)
{
    // The arrange step runs just before the opening. An empty refusal means that the opening must
    // succeed; otherwise the whole text must match.
    struct Case
    {
        std::string name;
        fs::path path;
        OwnedFile::Kind kind;
        std::function<void()> arrange;
        std::string refusal;
    };
    const auto none = [] {};
    const std::vector<Case> cases = {
        {"a file", file, OwnedFile::Kind::File, none, ""},
        {"a folder", folder, OwnedFile::Kind::Folder, none, ""},
        {"the shared folder itself", shared, OwnedFile::Kind::Folder, none, ""},
        {"a folder writable by its group with the sticky bit", folder, OwnedFile::Kind::Folder,
         [&] { fs::permissions(folder, PLAIN | fs::perms::group_write | fs::perms::sticky_bit); }, ""},
        {"a folder writable by its group", folder, OwnedFile::Kind::Folder,
         [&] { fs::permissions(folder, PLAIN | fs::perms::group_write); },
         folder.string() + " is writable by others than its owner without the sticky bit"},
        {"a file where a folder is asked for", file, OwnedFile::Kind::Folder, none, file.string() + " is not a folder"},
        {"a missing level", folder / "none" / "program", OwnedFile::Kind::File, none,
         (folder / "none").string() + " does not exist"},
        {"outside the shared folder", dir / "elsewhere", OwnedFile::Kind::File, none,
         (dir / "elsewhere").string() + " does not lie in " + shared.string()},
        {"the shared folder as a file", shared, OwnedFile::Kind::File, none,
         shared.string() + " does not lie in " + shared.string()},
        {"the shared folder a link", file, OwnedFile::Kind::File,
         [&] {
             // Moving the real tree aside and linking to it under the old name keeps the path to
             // the program resolvable. The link itself is then the one reason left for a refusal.
             fs::rename(shared, dir / "real");
             fs::create_symlink(dir / "real", shared);
         },
         shared.string() + " is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const OwnedFile opened = OwnedFile::open(Path(shared), Path(c.path), c.kind);
        EXPECT_EQ(opened.isOpen(), c.refusal.empty());
        EXPECT_EQ(opened.refusal(), c.refusal);
        // The tree goes back first, because the reset of the mode below needs the real folder in
        // its place. Removing the link leaves its target alone.
        if (fs::is_symlink(shared)) {
            fs::remove(shared);
            fs::rename(dir / "real", shared);
        }
        // Takes back the group's write permission and the sticky bit, so that no case inherits
        // them from the one before.
        fs::permissions(folder, PLAIN);
    }
}

TEST_F(OwnedFileTest, TheDescriptorReachesTheFileThatWasJudgedWhateverIsRenamedInItsPlace)
{
    const OwnedFile opened = OwnedFile::open(Path(shared), Path(file), OwnedFile::Kind::File);
    ASSERT_TRUE(opened.isOpen()) << opened.refusal();
    std::ofstream(folder / "other") << "swapped";
    // The rename puts another file under the same name. The first file has lost its name but lives
    // on while the descriptor is open, so the path reads "swapped" and the descriptor "checked".
    fs::rename(folder / "other", file);
    EXPECT_EQ(contentOf(file.string()), "swapped");
    EXPECT_EQ(contentOf(opened.descriptorPath()), "checked");
    EXPECT_TRUE(opened.setInheritable(true));
    EXPECT_TRUE(opened.setInheritable(false));

    // Handing the object out of the lambda ends the scope of the local one; the descriptor must
    // still be open in the object that receives it.
    const OwnedFile moved = [&] {
        OwnedFile first = OwnedFile::open(Path(shared), Path(folder), OwnedFile::Kind::Folder);
        return first;
    }();
    ASSERT_TRUE(moved.isOpen());
    // The descriptor path of a folder works as the start of a longer path. The folder was opened
    // after the rename above, and it holds the swapped file under this name.
    EXPECT_EQ(contentOf(moved.descriptorPath() + "/program"), "swapped");
}

} // namespace

namespace {

// A program loads what lies below its own folder: the whole tree is judged, as it is, at any depth.
TEST_F(OwnedFileTest, BelowAnOpenedFolderEverythingMustBeItsOwnersAloneToChange)
{
    const fs::path deep = folder / "plugins" / "deep";
    const fs::path plugin = deep / "plugin.so";
    // Inside this test the name stands for mode 0644 and hides the fixture's path of the same
    // name.
    const fs::perms file =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::string refusal;
    };
    // Each refusal names the offending entry, not the opened folder. The sticky bit excuses
    // nothing here, while open accepts it on the folder itself. The last case hands the plugin to
    // user 4001, which takes the privilege to change owners.
    const std::vector<Case> cases = {
        {"all its owner's", [] {}, ""},
        {"a folder writable by everyone", [&] { fs::permissions(deep, fs::perms::all); },
         deep.string() + " is writable by others than its owner"},
        {"a folder writable by its group with the sticky bit",
         [&] { fs::permissions(deep, PLAIN | fs::perms::group_write | fs::perms::sticky_bit); },
         deep.string() + " is writable by others than its owner"},
        {"a file writable by its group", [&] { fs::permissions(plugin, file | fs::perms::group_write); },
         plugin.string() + " is writable by others than its owner"},
        {"a link", [&] { fs::create_symlink("/etc", deep / "link"); },
         (deep / "link").string() + " is a symbolic link"},
        {"a file of another user", [&] { ASSERT_EQ(::lchown(plugin.c_str(), 4001, 4001), 0); },
         plugin.string() + " belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, since a link, a loosened mode or a foreign owner would otherwise
        // carry over into the next one.
        fs::remove_all(folder / "plugins");
        fs::create_directories(deep);
        for (const fs::path& level : {folder / "plugins", deep})
            fs::permissions(level, PLAIN);
        std::ofstream(plugin) << "plugin";
        fs::permissions(plugin, file);
        c.arrange();
        const OwnedFile opened = OwnedFile::open(Path(shared), Path(folder), OwnedFile::Kind::Folder);
        // The opening succeeds in every case, bad entries included: they lie below the opened
        // folder, and finding them is left to refusalBelow.
        ASSERT_TRUE(opened.isOpen()) << opened.refusal();
        EXPECT_EQ(opened.refusalBelow(Path(folder)), c.refusal);
    }
    // A tree that goes on deeper than any package unpacks is refused, not walked.
    fs::remove_all(folder / "plugins");
    fs::path level = folder;
    // Forty levels pass the limit of 32 named in the message. Each gets a plain mode, so that
    // depth is the only ground for refusal.
    for (int i = 0; i < 40; ++i) {
        level /= "d";
        fs::create_directory(level);
        fs::permissions(level, PLAIN);
    }
    const OwnedFile opened = OwnedFile::open(Path(shared), Path(folder), OwnedFile::Kind::Folder);
    EXPECT_NE(opened.refusalBelow(Path(folder)).find(" lies deeper than 32 levels"), std::string::npos);
}

} // namespace
