/*
 * Checks how a text such as "tiff@./a.tiff" is split into format, protocol and path, and how a
 * PathWrapper is written back as text. Parsing only classifies the parts; str() and the stream
 * operator rebuild the text, and parsing that again must give an equal object. A text with an
 * unknown format or protocol ends in a logged exception. The last test passes parsed paths on to a
 * FolderAccessor, where a path outside the archive folder is refused.
 */
#include <storage/accessors/FolderAccessor.h>
#include <storage/vol_files/mds/index/PathWrapper.h>

#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zv::storage::AcquiredFile;
using zv::storage::mds::PathWrapper;

TEST(PathWrapperTest, ReadsFormatProtocolAndPath)
{
    struct Case
    {
        std::string text;
        SerializeFormat::format_t format;
        AcquiredFile::protocol_t protocol;
        std::string path;
        // Expected output of str() and of the stream operator; it differs from the input text only
        // in the https row.
        std::string written;
    };
    const std::vector<Case> cases{
        {"tiff@./holo/0001.tiff", SerializeFormat::TIFF, AcquiredFile::RELATIVE, "holo/0001.tiff",
         "tiff@./holo/0001.tiff"},
        {"json@file://C:/data/x.json", SerializeFormat::JSON, AcquiredFile::FILE, "C:/data/x.json",
         "json@file://C:/data/x.json"},
        {"raw@http://host/a.raw", SerializeFormat::RAW, AcquiredFile::HTTP, "host/a.raw", "raw@http://host/a.raw"},
        // The secure form is read as http and written back as such.
        {"tiff16@https://host/a.tiff", SerializeFormat::TIFF16, AcquiredFile::HTTP, "host/a.tiff",
         "tiff16@http://host/a.tiff"},
        // Only the first "@" separates; later ones belong to the path.
        {"tiff8@./a@b.tiff", SerializeFormat::TIFF8, AcquiredFile::RELATIVE, "a@b.tiff", "tiff8@./a@b.tiff"},
        {"jpg@./", SerializeFormat::JPG, AcquiredFile::RELATIVE, "", "jpg@./"},
        // Parsed, never resolved: what a path reaches is decided by the accessor that reads it.
        {"tiff@./../secret.tiff", SerializeFormat::TIFF, AcquiredFile::RELATIVE, "../secret.tiff",
         "tiff@./../secret.tiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const PathWrapper path = PathWrapper::fromString(c.text);
        EXPECT_EQ(path.format(), c.format);
        EXPECT_EQ(path.protocol(), c.protocol);
        EXPECT_EQ(path.path(), c.path);
        EXPECT_EQ(path.str(), c.written);
        std::ostringstream stream;
        stream << path;
        EXPECT_EQ(stream.str(), c.written);
        EXPECT_EQ(PathWrapper::fromString(path.str()), path);
    }
}

TEST(PathWrapperTest, UnknownFormatsAndProtocolsAreLoggedAndRefused)
{
    // The message shows which part was refused: "tiff" passes as a format and then fails as a
    // protocol, while "./holo.tiff" already fails as a format. Format names are case-sensitive, so
    // "TIFF" is unknown.
    const std::vector<std::pair<std::string, std::string>> cases{
        // Without "@" the whole text is both the format and the rest.
        {"./holo.tiff", "String \"./holo.tiff\" is not a valid format"},
        {"tiff", "String \"tiff\" is not a valid protocol"},
        {"tiff@holo.tiff", "String \"holo.tiff\" is not a valid protocol"},
        {"tiff@ftp://host/a.tiff", "String \"ftp://host/a.tiff\" is not a valid protocol"},
        {"tiff@file:/a.tiff", "String \"file:/a.tiff\" is not a valid protocol"},
        {"TIFF@./a.tiff", "String \"TIFF\" is not a valid format"},
        {"", "String \"\" is not a valid format"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { PathWrapper::fromString(text); }, message);
    }
    // The cast yields a value without a text form. That is a LogicError, unlike the
    // InvalidArgument for unreadable text.
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { PathWrapper::protocolToString(static_cast<AcquiredFile::protocol_t>(3)); },
        "Enum for protocol has no string representation");
}

TEST(PathWrapperTest, EqualityComparesPathFormatAndProtocol)
{
    // Each unequal case below changes exactly one of the three parts, so a comparison that ignored
    // a part would fail here.
    const PathWrapper path("a.tiff", SerializeFormat::TIFF, AcquiredFile::RELATIVE);
    EXPECT_EQ(path, PathWrapper("a.tiff", SerializeFormat::TIFF, AcquiredFile::RELATIVE));
    EXPECT_NE(path, PathWrapper("a.tiff", SerializeFormat::TIFF16, AcquiredFile::RELATIVE));
    EXPECT_NE(path, PathWrapper("a.tiff", SerializeFormat::TIFF, AcquiredFile::FILE));
    EXPECT_NE(path, PathWrapper("b.tiff", SerializeFormat::TIFF, AcquiredFile::RELATIVE));

    PathWrapper copy;
    EXPECT_EQ(copy.str(), "tiff@./");
    copy = path;
    EXPECT_EQ(copy, path);
    // The argument is everything after the "@", not just the scheme.
    EXPECT_EQ(PathWrapper::protocolFromString("https://x"), AcquiredFile::HTTP);
}

TEST(PathWrapperTest, ARecordPathLeavingTheArchiveIsRefusedByTheAccessorThatReadsIt)
{
    const zv::test::TemporaryDir dir;
    const auto root = dir.path() / "archive";
    std::filesystem::create_directories(root);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // accessor runs. It lies beside the root, so "../secret.tiff" names an existing file and the
    // refusal can't come from a missing one.
    std::ofstream(dir.path() / "secret.tiff") << "outside";
    zv::storage::FolderAccessor accessor(root.string(), nullptr);
    accessor.open(zv::storage::READ_ONLY);
    for (const std::string& text :
         {std::string("tiff@./../secret.tiff"), "tiff@file://" + (dir.path() / "secret.tiff").string()}) {
        SCOPED_TRACE(text);
        const PathWrapper path = PathWrapper::fromString(text);
        // path() no longer carries the protocol, so the accessor gets "../secret.tiff" in the
        // first round and a bare absolute path in the second.
        const std::string message = zv::test::messageOf<zv::InvalidArgument>([&] { accessor.readFile(path.path()); });
        // rfind with position 0 matches only at the start, so this tests a prefix and leaves the
        // rest of the message open.
        EXPECT_EQ(message.rfind("Invalid file name", 0), 0u) << message;
    }
}

} // namespace
