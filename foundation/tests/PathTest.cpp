/*
 * Checks how paths are converted, joined, compared and measured, then the free functions that
 * clean text, find free names and disk space, relate two paths and derive digests from strings.
 * Cases that touch the disk work in a temporary folder of their own, so the tests share no state
 * and can run in any order. The purely textual ones use paths that need not exist. Where a
 * function can fail, the expected fallback, exception or log line is checked as well.
 */
#include <foundation/Path.h>
#include <foundation/PathUtils.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using zv::Path;
namespace bfs = boost::filesystem;

TEST(PathTest, ConvertsBetweenAllRepresentationsWithoutChangingText)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows it, and "e" is one.
    const std::string text = "/data/Gr\xC3\xBC\xC3\x9F"
                             "e/\xE6\x97\xA5\xE6\x9C\xAC.vol";
    // One path from each source type; all of them must hold the same bytes and compare equal to
    // the first.
    const std::vector<Path> paths = {
        Path(text),
        Path(text.c_str()),
        Path(QString::fromUtf8(text.c_str())),
        Path(bfs::path(text)),
        Path(std::filesystem::path(text)),
    };
    for (const auto& p : paths) {
        EXPECT_EQ(p.asString(), text);
        EXPECT_EQ(p.asStd().native(), text);
        EXPECT_EQ(static_cast<bfs::path>(p).native(), text);
        EXPECT_EQ(static_cast<std::filesystem::path>(p).native(), text);
        EXPECT_EQ(p.asQString(), QString::fromUtf8(text.c_str()));
        EXPECT_TRUE(p == paths.front());
    }
    EXPECT_TRUE(Path().asStd().empty());
}

TEST(PathTest, JoinsWithSeparatorAndLetsAnAbsoluteRightSideReplaceTheLeft)
{
    EXPECT_EQ((Path("/data") / "a.vol").asString(), "/data/a.vol");
    EXPECT_EQ((Path("/data/") / std::string("a.vol")).asString(), "/data/a.vol");
    EXPECT_EQ((Path("/data") / "/other/folder").asString(), "/other/folder");
    // An empty left side adds no separator, so the result stays relative.
    EXPECT_EQ((Path("") / "a.vol").asString(), "a.vol");
}

TEST(PathTest, EqualityComparesTextsNotFiles)
{
    EXPECT_TRUE(Path("/data/a.vol") == Path(bfs::path("/data/a.vol")));
    // Comparing as std::filesystem::path would call these two equal, since it goes by components
    // and skips repeated separators. Path equality must therefore work on the text itself.
    EXPECT_FALSE(Path("/data//a.vol") == Path("/data/a.vol"));
    EXPECT_FALSE(Path("/data/./a.vol") == Path("/data/a.vol"));
    EXPECT_FALSE(Path("/Data/a.vol") == Path("/data/a.vol"));
}

TEST(PathTest, FilenameAndExtensionReplacement)
{
    EXPECT_EQ(Path("/data/a.vol").filename().asString(), "a.vol");
    // A trailing separator leaves an empty file name, not the name of the folder.
    EXPECT_EQ(Path("/data/").filename().asString(), "");

    const Path original("/data/scan.tiff");
    // The dot before the new extension is optional, and an empty extension removes the old one
    // together with its dot.
    EXPECT_EQ(original.replaceExtension("vol").asString(), "/data/scan.vol");
    EXPECT_EQ(original.replaceExtension(".vol").asString(), "/data/scan.vol");
    EXPECT_EQ(original.replaceExtension("").asString(), "/data/scan");
    // The replacement returns a new path, unlike replace_extension of the standard library, which
    // changes the object it is called on.
    EXPECT_EQ(original.asString(), "/data/scan.tiff");
}

TEST(PathTest, FileSizeOfAFileAndErrorForAMissingOne)
{
    const zv::test::TemporaryDir dir;
    const Path file(dir.writeFile("a.bin", std::string(1234, 'x')));
    EXPECT_EQ(file.fileSize(), 1234u);
    // A try block instead of EXPECT_THROW, because the text of the exception is checked too.
    try {
        (Path(dir.path()) / "missing.bin").fileSize();
        FAIL() << "no exception";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("file_size"), std::string::npos) << error.what();
    }
}

TEST(PathTest, Utf8ConversionsDropMalformedBytesAndKeepTheRest)
{
    struct Case
    {
        std::string input;
        std::string kept;
    };
    // The malformed inputs are a stray byte, a sequence cut short, an overlong form, a surrogate
    // and a value above U+10FFFF. Each goes as a whole while its neighbours stay: "over", two bad
    // bytes and "long" give "overlong". Well-formed sequences of two and four bytes pass
    // unchanged.
    const std::vector<Case> cases = {
        {"plain.txt", "plain.txt"},
        {"a\xFF"
         "b",
         "ab"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"trunc\xC3", "trunc"},
        {"over\xC0\xAFlong", "overlong"},
        {"sur\xED\xA0\x80rogate", "surrogate"},
        {"emoji\xF0\x9F\x99\x82", "emoji\xF0\x9F\x99\x82"},
        {"big\xF4\x90\x80\x80", "big"},
    };
    for (const auto& c : cases) {
        // The trace shows the kept text, which is well-formed even where the input is not.
        SCOPED_TRACE(c.kept);
        EXPECT_EQ(zv::pathFromString(c.input).native(), c.kept);
        // A boost path can hold malformed bytes, so the way back to a string has to drop them as
        // well.
        EXPECT_EQ(zv::stringFromPath(bfs::path(c.input)), c.kept);
    }
    EXPECT_EQ(zv::qstringFromPath(zv::pathFromQString(QStringLiteral(u"\u00e9t\u00e9"))),
              QStringLiteral(u"\u00e9t\u00e9"));
}

TEST(PathTest, AvailablePathNumbersTheFirstFreeSibling)
{
    const zv::test::TemporaryDir dir;
    const bfs::path root(dir.path().native());
    dir.writeFile("report.txt", "");
    dir.writeFile("scan (4).vol", "");
    dir.writeFile("take  (2).vol", "");
    dir.writeFile("take (2).vol", "");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "folder (1)");

    struct Case
    {
        std::string given;
        std::string expected;
    };
    // A free name comes back as it is. A taken name without a number starts at 1, and one that
    // ends in a number counts on from it: "scan (4)" gives 5 although no "scan" exists. "folder"
    // gives 2, because 1 is taken.
    const std::vector<Case> cases = {
        {"missing.txt", "missing.txt"},
        {"report.txt", "report (1).txt"},
        {"scan (4).vol", "scan (5).vol"},
        // The greedy base keeps all but the last space before the number.
        {"take  (2).vol", "take  (3).vol"},
        {"folder", "folder (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(zv::getAvailablePath(root / c.given), root / c.expected);
    }
    // With number 1 now taken as well, the search must go on to 2.
    dir.writeFile("report (1).txt", "");
    EXPECT_EQ(zv::getAvailablePath(root / "report.txt"), root / "report (2).txt");
    EXPECT_EQ(zv::getAvailablePath(bfs::path()), bfs::path());
}

TEST(PathTest, AvailableSpaceOfFolderFileAndMissingPath)
{
    const zv::test::TemporaryDir dir;
    const bfs::path root(dir.path().native());
    const bfs::path file(dir.writeFile("a.txt", "x").native());
    EXPECT_GT(zv::getAvailableSpace(root), 0u);
    EXPECT_GT(zv::getAvailableSpace(file), 0u);
    // A last component that does not exist yet is accepted, so the space can be asked for before a
    // file is written. With its parent missing too, as below, the call throws.
    EXPECT_GT(zv::getAvailableSpace(root / "not-yet.vol"), 0u);

    const zv::test::LogCapture log;
    EXPECT_THROW(zv::getAvailableSpace(root / "missing" / "deeper.vol"), bfs::filesystem_error);
    // The failure is logged exactly once in addition to the exception.
    EXPECT_EQ(log.matching("PathUtils:").size(), 1u);
}

TEST(PathTest, RelativeResolvesOrFallsBackToLexicalSteps)
{
    const zv::test::TemporaryDir dir;
    const bfs::path root(dir.path().native());
    std::filesystem::create_directories(dir / "a" / "b");
    EXPECT_EQ(zv::relative(root / "a" / "b" / "c.vol", root), bfs::path("a/b/c.vol"));
    EXPECT_EQ(zv::relative(root / "x.vol", root / "a" / "b"), bfs::path("../../x.vol"));
    // Two equal paths that can be resolved give ".", while the lexical fallback at the end of this
    // test gives an empty path for an equal pair.
    EXPECT_EQ(zv::relative(root / "a", root / "a"), bfs::path("."));

    // A name too long for the file system makes the resolving step fail: the lexical answer stays.
    const std::string tooLong(300, 'n');
    EXPECT_EQ(zv::relative(root / tooLong / "c.vol", root / "a"), bfs::path("../" + tooLong + "/c.vol"));
    EXPECT_EQ(zv::relative(root / tooLong, root / tooLong), bfs::path());
}

TEST(PathTest, WindowsFilenameReplacesEachForbiddenCharacter)
{
    EXPECT_EQ(zv::validWindowsFilename("a/b:c"), "a_b_c");
    // Nine forbidden characters become nine underscores: one for each, with no merging of
    // neighbours.
    EXPECT_EQ(zv::validWindowsFilename(R"(\/:*?"<>|)"), "_________");
    // A device name, a trailing dot and trailing blanks pass through unchanged.
    EXPECT_EQ(zv::validWindowsFilename("CON. \t"), "CON. \t");
    EXPECT_EQ(zv::validWindowsFilename("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(PathTest, Sha1AndUuidMatchReferenceDigests)
{
    struct Case
    {
        std::string text;
        std::string sha1;
        std::string uuid;
    };
    // SHA-1 of "abc" and "" are the FIPS 180 examples; the UUIDs come from Python's uuid.uuid5.
    const std::vector<Case> cases = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "9a13fffb-f315-5a26-a7ce-cc4e59ebd6f2"},
        {"hello world", "2aae6c35c94fcfb415dbe95f408b9ce91ee846ed", "34ca7dcf-abd0-530b-acb5-f3cc23a58051"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "326ebd64-4ea6-502f-a6e9-b4e0ebc1284f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zv::sha1FromString(c.text), c.sha1);
        const auto id = zv::uuidFromString(c.text);
        EXPECT_EQ(boost::uuids::to_string(id), c.uuid);
        EXPECT_EQ(id.version(), boost::uuids::uuid::version_name_based_sha1);
        EXPECT_EQ(id.variant(), boost::uuids::uuid::variant_rfc_4122);
        // The identifier depends on the text alone, so asking again gives the same one.
        EXPECT_EQ(zv::uuidFromString(c.text), id);
    }
    // The explicit length puts a NUL and "def" into the string, yet the digest equals that of
    // "abc": the text counts up to its first NUL.
    EXPECT_EQ(zv::sha1FromString(std::string("abc\0def", 7)), cases[0].sha1);
}
