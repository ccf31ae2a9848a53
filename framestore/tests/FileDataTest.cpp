/*
 * Checks FileData with a JSON document as its content: its type and format constants, the round
 * trip through bytes, the inputs it refuses and what its copies share. The tests build on
 * makeDocument, whose document goes through serialize and unserialize together with an annotation
 * record. That record is passed to unserialize separately, as the bytes are not its source.
 */
#include "AnnotationTestRecords.h"
#include <testsupport/Expect.h>

#include <framestore/FileData.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <memory>

using namespace zv;

namespace {

using Document = FileData<Json::Value, FrameDataType::PostProcessing>;

Document makeDocument()
{
    // The steps array mixes an integer and a real number, so the round trip has to bring back both
    // kinds. The document takes ownership of the JSON value.
    auto json = std::make_unique<Json::Value>(Json::objectValue);
    (*json)["chain"] = "denoise";
    (*json)["steps"].append(1);
    (*json)["steps"].append(2.5);
    return Document(std::move(json), test::sampleBase());
}

} // namespace

TEST(FileDataTest, IsPostProcessingDocument)
{
    EXPECT_EQ(static_cast<int>(Document::TYPE), 10000);
    EXPECT_EQ(Document::format, SerializeFormat::JSON);
    // StringToFrameDataType goes from the enum value to its text, the reverse of what its name
    // suggests.
    EXPECT_EQ(StringToFrameDataType(makeDocument().type()), "postprocessing");
}

TEST(FileDataTest, JsonFormatRoundTrips)
{
    const Document document = makeDocument();
    const QByteArray bytes = document.serialize(SerializeFormat::JSON);
    const Document back = Document::unserialize(bytes, SerializeFormat::JSON, document.annotations());
    EXPECT_EQ(back.data(), document.data());
    EXPECT_TRUE(back.annotations() == document.annotations());
    // The record read back is equal but lives at another address: unserialize gives the new
    // document a record of its own, so later edits do not reach the source.
    EXPECT_NE(&back.annotations(), &document.annotations());
}

TEST(FileDataTest, OtherFormatsAreRefused)
{
    const Document document = makeDocument();
    const QByteArray bytes = document.serialize(SerializeFormat::JSON);
    for (auto format : {SerializeFormat::TIFF, SerializeFormat::RAW}) {
        SCOPED_TRACE(format);
        test::expectLoggedThrow<LogicError>([&] { (void)document.serialize(format); },
                                            "Requested format doesn't match this format");
        // The bytes are valid JSON, so the refusal can come from the requested format alone.
        test::expectLoggedThrow<LogicError>([&] { (void)Document::unserialize(bytes, format, document.annotations()); },
                                            "Requested format doesn't match this format");
    }
}

TEST(FileDataTest, InvalidJsonIsRefused)
{
    // Nesting beyond jsoncpp's stack limit made it throw its own exception instead of failing.
    for (const QByteArray& text : {QByteArray("{not json"), QByteArray(1100, '[')}) {
        // The second text is 1100 brackets long; the trace shows its first 16 characters.
        SCOPED_TRACE(text.left(16).toStdString());
        try {
            (void)Document::unserialize(text, SerializeFormat::JSON, test::sampleBase());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            // jsoncpp's own exceptions derive from std::exception and not from std::runtime_error,
            // so one that escaped would miss this handler and fail the test.
            EXPECT_STREQ(error.what(), "Invalid JSON");
        }
    }
}

TEST(FileDataTest, KeysThatAreNotUtf8AreRefusedOnWriting)
{
    // Read from outside, both keys would be written as "k\uFFFD" and come back as one member.
    const Document read =
        Document::unserialize("{\"k\xFE\": 1, \"k\xFF\": 2}", SerializeFormat::JSON, test::sampleBase());
    // The bytes FE and FF occur in no valid UTF-8 text. Reading keeps the two keys apart; the
    // refusal comes on writing, before they could merge.
    ASSERT_EQ(read.data().size(), 2u);
    test::LogCapture log;
    EXPECT_THROW((void)read.serialize(SerializeFormat::JSON), RuntimeError);
    EXPECT_TRUE(log.contains("is not valid UTF-8", spdlog::level::err));
}

// Unlike the pixel frames, whose copy constructor clones the record, a copied FileData shares it:
// cycle number 42 set through the copy is seen in the original.
TEST(FileDataTest, CopiesShareDocumentAndRecord)
{
    const Document original = makeDocument();
    Document copy(original);
    EXPECT_EQ(&copy.data(), &original.data());
    copy.annotations().cycleNumber().setValue(42);
    EXPECT_EQ(original.annotations().cycleNumber().value(), 42);

    Document assigned;
    assigned = original;
    EXPECT_EQ(&assigned.annotations(), &original.annotations());
    // Self-assignment must not release the shared document before taking it again.
    assigned = assigned;
    EXPECT_EQ(&assigned.data(), &original.data());
}
