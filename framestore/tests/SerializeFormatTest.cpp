/*
 * Covers the conversions between storage formats, their texts and their file extensions, and the
 * JSON serializer that reports one of those formats. A SerializeFormat pairs an enum value with a
 * name, empty at first, that steps in where the value has no text or extension of its own. Where
 * neither exists, conversion throws.
 */
#include <framestore/serialization/SerializeFormat.h>
#include <framestore/serialization/SerializerJson.h>

#include <testsupport/Expect.h>

#include <zvtools/Exception.h>

#include <json/value.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Format = SerializeFormat;

TEST(SerializeFormat, TextsConvertExactly)
{
    const std::pair<const char*, Format::format_t> accepted[] = {
        {"tiff", Format::TIFF},     {"raw", Format::RAW}, {"tiff8", Format::TIFF8},
        {"tiff16", Format::TIFF16}, {"jpg", Format::JPG}, {"json", Format::JSON},
    };
    for (const auto& [text, value] : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Format::formatFromString(text), value);
        EXPECT_EQ(Format::formatToString(Format(value)), text);
    }
    // Fixes the enumerator's number as well as its text.
    EXPECT_EQ(Format::formatFromString("tiff8"), 2);
    // TIFF8_JPEG shares its text with TIFF8, so going through text loses the difference: "tiff8"
    // reads back as TIFF8.
    EXPECT_EQ(Format::formatToString(Format(Format::TIFF8_JPEG)), "tiff8");
}

TEST(SerializeFormat, OtherTextsAreRefusedWithTheirText)
{
    // The whole text must match, with no trimming or case folding: "json" is accepted but "Json"
    // is not.
    for (const std::string text : {"TIFF", "tiff ", "", "tiff8_jpeg", "Json"}) {
        SCOPED_TRACE(text);
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { Format::formatFromString(text); },
                                                         "String \"" + text + "\" is not a valid format");
    }
}

TEST(SerializeFormat, ExtensionsOfEveryValue)
{
    const std::pair<Format::format_t, const char*> extensions[] = {
        {Format::TIFF, "tiff"},   {Format::RAW, "raw"},         {Format::TIFF8, "tiff"},
        {Format::TIFF16, "tiff"}, {Format::TIFF8_JPEG, "tiff"}, {Format::JSON, "json"},
    };
    for (const auto& [value, extension] : extensions) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Format::extension(Format(value)), extension);
    }
}

TEST(SerializeFormat, ValuesWithoutTextUseTheNameOrFail)
{
    const std::string noText = "Enum for format has no string representation";
    // JPG has a text but no extension of its own, which is why it is absent from the table above.
    zv::test::expectLoggedThrow<zv::LogicError>([] { Format::extension(Format(Format::JPG)); }, noText);

    Format unknown(static_cast<Format::format_t>(9));
    zv::test::expectLoggedThrow<zv::LogicError>([&] { Format::formatToString(unknown); }, noText);
    zv::test::expectLoggedThrow<zv::LogicError>([&] { Format::extension(unknown); }, noText);

    unknown.name = "custom";
    EXPECT_EQ(Format::formatToString(unknown), "custom");
    EXPECT_EQ(Format::extension(unknown), "custom");
    Format jpg(Format::JPG);
    jpg.name = "jpeg";
    EXPECT_EQ(Format::extension(jpg), "jpeg");
    // The built-in text wins over the name, while the missing extension just above is taken from
    // the name.
    EXPECT_EQ(Format::formatToString(jpg), "jpg");
}

TEST(SerializeFormat, RecordIsAValue)
{
    Format original(Format::RAW);
    EXPECT_TRUE(original.name.empty());
    Format copy = original;
    copy = Format(Format::TIFF16);
    EXPECT_EQ(original.format(), Format::RAW);
    EXPECT_EQ(copy.format(), Format::TIFF16);
}

TEST(SerializerJson, DocumentRoundTrips)
{
    Json::Value document;
    document["name"] = "dish";
    document["values"].append(1.5);
    document["values"].append(-2);
    document["nested"]["flag"] = true;

    const zv::framedata::SerializerJson serializer;
    // A document counts as a single element, hence the one-dimensional extent of 1, which
    // unserialize returns too.
    const QByteArray bytes = serializer.serialize(&document, {1});
    EXPECT_EQ(bytes.toStdString(), document.toStyledString());
    EXPECT_TRUE(bytes.endsWith('\n'));

    auto [value, dims] = serializer.unserialize(bytes);
    // unserialize hands over a raw pointer that the caller must delete, so it gets an owner before
    // the checks.
    const std::unique_ptr<Json::Value> owned(value);
    EXPECT_EQ(*owned, document);
    EXPECT_EQ(dims, (std::array<int, 1>{1}));
    EXPECT_EQ(serializer.format(), Format::JSON);
    EXPECT_EQ(serializer.extension(), "json");
}

TEST(SerializerJson, MalformedTextIsInvalidJson)
{
    const zv::framedata::SerializerJson serializer;
    for (const char* text : {"{", "", "[1,"}) {
        SCOPED_TRACE(text);
        // One capture per text, so lines from an earlier round cannot count against a later one.
        zv::test::LogCapture log;
        try {
            serializer.unserialize(QByteArray(text));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid JSON");
        }
        // The failure reaches the caller through the exception alone; nothing may be logged.
        EXPECT_TRUE(log.lines().empty());
    }
}

} // namespace
