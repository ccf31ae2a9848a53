/*
 * Checks the writing of single images and volumes as TIFF, PNG and raw files, one file per slice
 * or one stack per frame. Small arrays with recognisable values go through writeImage() or
 * writeVolume(), the paths announced by the writer are gathered as readings, and readBack()
 * decodes the files for comparison with the source. TIFF pages are expected with their rows
 * reversed, PNG and raw files with row 0 first. The refusal tests then check the exception, the
 * announced paths and what is left in the folder.
 */
#include "WriterTestSupport.h"

#include "ExportProcess_p.h"

#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::export_core {
namespace {

using test::contentOptions;
using test::filesBelow;
using test::integers;
using test::numbers;
using test::readBack;
using test::Reading;
using test::WriterEngine;
using zv::test::expectLoggedThrow;
using zv::test::TemporaryDir;

const ExportedContent RI{ContentType::RI, FluoChannel::INVALID};
// The {Content} placeholder turns this content into FITC in the file names below.
const ExportedContent FLUO{ContentType::Fluo, FluoChannel::GFP};
const ExportedContent STAINED{ContentType::Stained, FluoChannel::INVALID};

/// Rows 0 and 1 of a 2 x 3 grey image.
const std::vector<std::uint8_t> GREY{0, 1, 2, 3, 4, 5};

/// slices x 2 x 3 refractive indices, each element unique: 1 + slice + element / 10.
std::vector<float> riVolume(int slices)
{
    // Three slices run from 1.0 to 1 + 2 + 0.5 = 3.5, which are the limits the quantising writers
    // are given. As each value is unique, a swapped slice, row or column shows up.
    std::vector<float> volume;
    for (int s = 0; s < slices; ++s)
        for (int e = 0; e < 6; ++e)
            volume.push_back(1.0f + static_cast<float>(s) + static_cast<float>(e) / 10.0f);
    return volume;
}

/// slices x 2 x 3 colour words; the bytes red, green, blue, alpha of element e of slice s are
/// 10 s + e, 100 + e, 200 + e and an alpha running from 0 to 255.
std::vector<std::uint32_t> colourVolume(int slices)
{
    // Red sits in the lowest byte. Element 2 of slice 1 has red 12, green 102, blue 202 and alpha
    // 102. Each part stays within 255, so none spills into its neighbour.
    std::vector<std::uint32_t> volume;
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(slices); ++s)
        for (std::uint32_t e = 0; e < 6; ++e)
            volume.push_back((10 * s + e) | (100 + e) << 8 | (200 + e) << 16 | (e * 51) << 24);
    return volume;
}

/// The bytes of words in memory order.
std::vector<double> bytesOf(const std::uint32_t* words, std::size_t count)
{
    // Takes the lowest byte first by shifting, which is the memory order on a little-endian
    // machine: 0xFF0000FF gives 255, 0, 0, 255.
    std::vector<double> bytes;
    for (std::size_t k = 0; k < count; ++k)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<double>((words[k] >> (8 * b)) & 0xFFu));
    return bytes;
}

/// The rows of each rows x rowLength slice in reverse order: how a TIFF page holds them.
template <typename T>
std::vector<double> rowsReversed(const T* data, int slices, int rows, std::size_t rowLength)
{
    // Slices keep their order and only the rows within each are turned: 0 to 5 as 2 x 3 becomes 3,
    // 4, 5, 0, 1, 2. rowLength counts elements and not pixels, so a row of three RGBA pixels given
    // as bytes has length 12.
    std::vector<double> result;
    for (int s = 0; s < slices; ++s)
        for (int r = rows - 1; r >= 0; --r)
            for (std::size_t c = 0; c < rowLength; ++c)
                result.push_back(static_cast<double>(data[(static_cast<std::size_t>(s) * rows + r) * rowLength + c]));
    return result;
}

// Widens any element type to double, the type in which the values read back are compared.
template <typename T>
std::vector<double> asDoubles(const T* data, std::size_t count)
{
    return std::vector<double>(data, data + count);
}

// Rounds to float and widens again, so that the expected values are ones a 32-bit float file can
// hold exactly.
std::vector<double> floatsOf(const std::vector<double>& values)
{
    std::vector<double> result;
    for (double value : values)
        result.push_back(static_cast<double>(static_cast<float>(value)));
    return result;
}

// Converts to the boost path type of the announced paths, so the two can be compared directly.
boost::filesystem::path fileOf(const TemporaryDir& folder, const std::string& name)
{
    return test::native(folder.path() / name);
}

// ---- images ----

TEST(FrameWriters, AGreyImageReadsBackInEveryFormat)
{
    const TemporaryDir folder;
    const struct
    {
        FormatOptions::Choice choice;
        const char* subfolder;
    } formats[] = {{FormatOptions::Choice::Tiff8, "tiff/"},
                   {FormatOptions::Choice::PNG, "png/"},
                   {FormatOptions::Choice::Raw, "raw/"}};
    std::vector<Reading> readings;
    for (const auto& format : formats) {
        // The extension is only part of the name pattern. The format itself is chosen through the
        // options.
        const char* extension = format.choice == FormatOptions::Choice::PNG   ? ".png"
                                : format.choice == FormatOptions::Choice::Raw ? ".raw"
                                                                              : ".tiff";
        WriterEngine writer(contentOptions(folder.path(), FLUO, format.choice, false, 0, 0,
                                           QString(format.subfolder) + "{Content}_{FrameNumber}_{Slice}" + extension));
        // Frame index 2 appears as frame0003 in the file name, since names count from 1.
        writer.engine().writeImage<std::uint8_t>(GREY.data(), 2, 2, 3);
        ASSERT_EQ(writer.announced().size(), 1u);
        // A raw file has no header, so the reader must be told its element type and shape. TIFF
        // and PNG describe themselves.
        readings.push_back(
            {writer.announced().front(), format.choice == FormatOptions::Choice::Raw ? "uint8:2,3" : ""});
    }
    // The stack flag and the slice range do not touch an image: one 2D file named with slice 0.
    WriterEngine stacked(contentOptions(folder.path(), FLUO, FormatOptions::Choice::Tiff8, true, -3, 3,
                                        "stacked/{FrameNumber}_{Slice}.tiff"));
    // Frame index 0, hence frame0001 in the path added next.
    stacked.engine().writeImage<std::uint8_t>(GREY.data(), 0, 2, 3);
    readings.push_back({fileOf(folder, "stacked/frame0001_slice+00.tiff"), ""});

    // The list is in alphabetical order, not in the order of writing, and it also proves that no
    // extra file was left behind.
    EXPECT_EQ(filesBelow(folder.path()),
              (std::vector<std::string>{"png/FITC_frame0003_slice+00.png", "raw/FITC_frame0003_slice+00.raw",
                                        "stacked/frame0001_slice+00.tiff", "tiff/FITC_frame0003_slice+00.tiff"}));
    auto described = readBack(readings);

    const QJsonObject tiff = described[readings[0].path.string()];
    EXPECT_EQ(tiff["pages"].toInt(), 1);
    EXPECT_EQ(integers(tiff["shape"]), (std::vector<int>{2, 3}));
    EXPECT_EQ(tiff["dtype"].toString(), "uint8");
    EXPECT_EQ(tiff["photometric"].toString(), "MINISBLACK");
    // The TIFF holds the last row first, so 3, 4, 5 precede 0, 1, 2.
    EXPECT_EQ(numbers(tiff["values"]), (std::vector<double>{3, 4, 5, 0, 1, 2})) << "row 1 comes first";

    const QJsonObject png = described[readings[1].path.string()];
    EXPECT_EQ(png["format"].toString(), "PNG");
    // Qt stores an indexed image whose palette is all grey as a grey PNG.
    EXPECT_EQ(png["mode"].toString(), "L");
    // size gives width before height, the reverse of the rows and columns in a TIFF's shape.
    EXPECT_EQ(integers(png["size"]), (std::vector<int>{3, 2})) << "3 wide, 2 high";
    EXPECT_EQ(numbers(png["values"]), (std::vector<double>{0, 1, 2, 3, 4, 5})) << "row 0 on top";

    const QJsonObject raw = described[readings[2].path.string()];
    // 2 x 3 elements of one byte: the file is the bare data with nothing before or after it.
    EXPECT_EQ(raw["bytes"].toInt(), 6);
    EXPECT_EQ(numbers(raw["values"]), (std::vector<double>{0, 1, 2, 3, 4, 5}));

    const QJsonObject ignored = described[readings[3].path.string()];
    EXPECT_EQ(integers(ignored["shape"]), (std::vector<int>{2, 3}));
}

// ---- volumes, one file per slice ----

TEST(FrameWriters, VolumesWriteOneFilePerSliceInAscendingOrder)
{
    const TemporaryDir folder;
    const std::vector<float> ri = riVolume(3);
    const std::vector<std::uint32_t> colour = colourVolume(3);
    // The exact smallest and largest values of riVolume(3), so quantising uses the whole range of
    // the data.
    const double riMin = 1.0;
    const double riMax = 3.5;
    std::vector<Reading> readings;
    // Collects a writer's three files in the order announced. The raw text stays empty for formats
    // that carry their own type and shape.
    const auto slicesOf = [&](WriterEngine& writer, const std::string& raw) {
        EXPECT_EQ(writer.announced().size(), 3u);
        for (const boost::filesystem::path& path : writer.announced())
            readings.push_back({path, raw});
    };

    // The 3 is the slice count of the volume. Slice numbers are centred, so -1, 0 and 1 stand for
    // indices 0, 1 and 2.
    WriterEngine floats(
        contentOptions(folder.path(), RI, FormatOptions::Choice::TiffFloat, false, -1, 1, "float/{Slice}.tiff"), 3,
        riMin, riMax);
    floats.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3);
    slicesOf(floats, "");
    WriterEngine eight(
        contentOptions(folder.path(), RI, FormatOptions::Choice::Tiff8, false, -1, 1, "eight/{Slice}.tiff"), 3, riMin,
        riMax);
    eight.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3);
    slicesOf(eight, "");
    WriterEngine sixteen(
        contentOptions(folder.path(), RI, FormatOptions::Choice::Tiff16, false, -1, 1, "sixteen/{Slice}.tiff"), 3,
        riMin, riMax);
    sixteen.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3);
    slicesOf(sixteen, "");
    WriterEngine png(contentOptions(folder.path(), RI, FormatOptions::Choice::PNG, false, -1, 1, "png/{Slice}.png"), 3,
                     riMin, riMax);
    png.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3);
    slicesOf(png, "");
    WriterEngine raw(contentOptions(folder.path(), RI, FormatOptions::Choice::Raw, false, -1, 1, "raw/{Slice}.raw"), 3,
                     riMin, riMax);
    raw.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3);
    slicesOf(raw, "float32:2,3");
    // No value limits are passed for colour, because its bytes are stored as they are and not
    // quantised.
    WriterEngine colourPng(
        contentOptions(folder.path(), STAINED, FormatOptions::Choice::PNG, false, -1, 1, "colourpng/{Slice}.png"), 3);
    colourPng.engine().writeVolume<std::uint32_t>(colour.data(), 0, 3, 2, 3);
    slicesOf(colourPng, "");
    WriterEngine colourTiff(contentOptions(folder.path(), STAINED, FormatOptions::Choice::TiffRGBA, false, -1, 1,
                                           "colourtiff/{Slice}.tiff"),
                            3);
    colourTiff.engine().writeVolume<std::uint32_t>(colour.data(), 0, 3, 2, 3);
    slicesOf(colourTiff, "");
    // Together with the count of three, the first and last path show that slices are written from
    // the lowest number upwards.
    EXPECT_EQ(floats.announced().front(), fileOf(folder, "float/slice-01.tiff"));
    EXPECT_EQ(floats.announced().back(), fileOf(folder, "float/slice+01.tiff"));

    auto described = readBack(readings);
    std::vector<std::uint8_t> q8(18);
    std::vector<std::uint16_t> q16(18);
    // The expected values come from the engines' own quantising, so this test covers type, slice
    // and row order but not the formula itself.
    eight.engine().quantize8(ri.data(), q8.data(), q8.size());
    sixteen.engine().quantize16(ri.data(), q16.data(), q16.size());
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("slice number " + std::to_string(k - 1));
        // Offset of slice k in the volume: slice number 1 is k = 2 and starts at element 12.
        const std::size_t at = static_cast<std::size_t>(k) * 6;
        const QJsonObject f = described[floats.announced()[k].string()];
        EXPECT_EQ(f["dtype"].toString(), "float32");
        EXPECT_EQ(integers(f["shape"]), (std::vector<int>{2, 3}));
        EXPECT_EQ(numbers(f["values"]), floatsOf(rowsReversed(ri.data() + at, 1, 2, 3)));
        const QJsonObject e = described[eight.announced()[k].string()];
        EXPECT_EQ(e["dtype"].toString(), "uint8");
        EXPECT_EQ(numbers(e["values"]), rowsReversed(q8.data() + at, 1, 2, 3));
        const QJsonObject s = described[sixteen.announced()[k].string()];
        EXPECT_EQ(s["dtype"].toString(), "uint16");
        EXPECT_EQ(numbers(s["values"]), rowsReversed(q16.data() + at, 1, 2, 3));
        const QJsonObject p = described[png.announced()[k].string()];
        EXPECT_EQ(p["mode"].toString(), "L");
        // The PNG writer is held to the same 8-bit values as the TIFF one, but without reversed
        // rows.
        EXPECT_EQ(numbers(p["values"]), asDoubles(q8.data() + at, 6));
        const QJsonObject r = described[raw.announced()[k].string()];
        // 6 floats of 4 bytes each.
        EXPECT_EQ(r["bytes"].toInt(), 24);
        EXPECT_EQ(numbers(r["values"]), floatsOf(asDoubles(ri.data() + at, 6)));
        const QJsonObject cp = described[colourPng.announced()[k].string()];
        EXPECT_EQ(cp["mode"].toString(), "RGBA");
        EXPECT_EQ(integers(cp["size"]), (std::vector<int>{3, 2}));
        EXPECT_EQ(numbers(cp["values"]), bytesOf(colour.data() + at, 6)) << "alpha kept";
        const QJsonObject ct = described[colourTiff.announced()[k].string()];
        EXPECT_EQ(ct["photometric"].toString(), "RGB");
        EXPECT_EQ(ct["samplesPerPixel"].toInt(), 4);
        EXPECT_EQ(integers(ct["shape"]), (std::vector<int>{2, 3, 4}));
        const std::vector<double> bytes = bytesOf(colour.data() + at, 6);
        // A row length of 12 bytes keeps the four bytes of each pixel together while the two rows
        // change places.
        EXPECT_EQ(numbers(ct["values"]), rowsReversed(bytes.data(), 1, 2, 12));
    }
}

// ---- volumes, one stack per frame ----

TEST(FrameWritersStacks, AStackHoldsTheSliceRangeInAscendingOrder)
{
    const TemporaryDir folder;
    const std::vector<float> ri = riVolume(3);
    const std::vector<std::uint32_t> colour = colourVolume(3);
    // Slices -2 to 2 of a 512 x 512 volume, each slice filled with its index.
    const std::size_t plane = 512 * 512;
    // 5 x 512 x 512 floats take 5,242,880 bytes, far more than the small volumes, so the raw stack
    // is also tried with a large write.
    std::vector<float> large(5 * plane);
    // Integer division gives the slice index: element 262143 is still 0 and element 262144 is 1.
    for (std::size_t k = 0; k < large.size(); ++k)
        large[k] = static_cast<float>(k / plane);

    // The last entry begins at slice 0 and so leaves out the lowest slice. It shows that a stack
    // can start inside the volume.
    const struct
    {
        FormatOptions::Choice choice;
        const char* pattern;
        int first;
        int last;
        const char* dtype;
    } riStacks[] = {
        {FormatOptions::Choice::TiffFloat, "float.tiff", -1, 1, "float32"},
        {FormatOptions::Choice::Tiff8, "eight.tiff", -1, 1, "uint8"},
        {FormatOptions::Choice::Tiff16, "sixteen.tiff", -1, 1, "uint16"},
        {FormatOptions::Choice::TiffFloat, "upper.tiff", 0, 1, "float32"},
    };
    std::vector<Reading> readings;
    // The writers are kept beyond the loop because their quantising is needed for the expected
    // values. They stand in the order of riStacks: index 1 is the 8-bit one, index 2 the 16-bit
    // one.
    std::vector<std::unique_ptr<WriterEngine>> writers;
    for (const auto& stack : riStacks) {
        writers.push_back(std::make_unique<WriterEngine>(
            contentOptions(folder.path(), RI, stack.choice, true, stack.first, stack.last, stack.pattern), 3, 1.0,
            3.5));
        // The patterns contain no placeholder, so frame index 4 does not show in the names and the
        // paths can be built from the table.
        writers.back()->engine().writeVolume<float>(ri.data(), 4, 3, 2, 3);
        readings.push_back({fileOf(folder, stack.pattern), ""});
    }
    // Slices -1 to 0 are the first two of the three, so the stack must end before the volume does.
    WriterEngine colourStack(
        contentOptions(folder.path(), STAINED, FormatOptions::Choice::TiffRGBA, true, -1, 0, "colour.tiff"), 3);
    colourStack.engine().writeVolume<std::uint32_t>(colour.data(), 4, 3, 2, 3);
    readings.push_back({fileOf(folder, "colour.tiff"), ""});
    // Five slices are numbered -2 to 2, so this range covers the entire volume.
    WriterEngine rawStack(contentOptions(folder.path(), RI, FormatOptions::Choice::Raw, true, -2, 2, "large.raw"), 5);
    rawStack.engine().writeVolume<float>(large.data(), 4, 5, 512, 512);
    readings.push_back({fileOf(folder, "large.raw"), "float32:5,512,512"});
    // A file holding several slices is named with slice 0.
    EXPECT_EQ(rawStack.announced(), std::vector<boost::filesystem::path>{fileOf(folder, "large.raw")});

    // The size is exact: a header, padding or a missing slice would change it.
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "large.raw"), 5u * 512u * 512u * 4u);
    auto described = readBack(readings);

    std::vector<std::uint8_t> q8(18);
    std::vector<std::uint16_t> q16(18);
    writers[1]->engine().quantize8(ri.data(), q8.data(), q8.size());
    writers[2]->engine().quantize16(ri.data(), q16.data(), q16.size());
    const QJsonObject f = described[readings[0].path.string()];
    EXPECT_EQ(f["pages"].toInt(), 3);
    EXPECT_EQ(f["dtype"].toString(), "float32");
    EXPECT_EQ(integers(f["shape"]), (std::vector<int>{3, 2, 3}));
    EXPECT_EQ(numbers(f["values"]), floatsOf(rowsReversed(ri.data(), 3, 2, 3)));
    const QJsonObject e = described[readings[1].path.string()];
    EXPECT_EQ(e["pages"].toInt(), 3);
    EXPECT_EQ(e["dtype"].toString(), "uint8");
    EXPECT_EQ(numbers(e["values"]), rowsReversed(q8.data(), 3, 2, 3));
    const QJsonObject s = described[readings[2].path.string()];
    EXPECT_EQ(s["pages"].toInt(), 3);
    EXPECT_EQ(s["dtype"].toString(), "uint16");
    EXPECT_EQ(numbers(s["values"]), rowsReversed(q16.data(), 3, 2, 3));
    const QJsonObject upper = described[readings[3].path.string()];
    EXPECT_EQ(upper["pages"].toInt(), 2);
    // The upper range starts at slice 0, which is index 1 of three, so the expected data begins 6
    // elements into the volume.
    EXPECT_EQ(numbers(upper["values"]), floatsOf(rowsReversed(ri.data() + 6, 2, 2, 3)));
    const QJsonObject c = described[readings[4].path.string()];
    EXPECT_EQ(c["pages"].toInt(), 2);
    EXPECT_EQ(c["photometric"].toString(), "RGB");
    EXPECT_EQ(integers(c["shape"]), (std::vector<int>{2, 2, 3, 4}));
    // 12 words are the two exported slices of 6 pixels. The third slice must not appear.
    const std::vector<double> bytes = bytesOf(colour.data(), 12);
    EXPECT_EQ(numbers(c["values"]), rowsReversed(bytes.data(), 2, 2, 12));
    const QJsonObject l = described[readings[5].path.string()];
    EXPECT_EQ(l["bytes"].toInt(), 5 * 512 * 512 * 4);
    // Each slice is filled with its own index, so one value per page is enough to prove the order
    // without comparing over a million.
    EXPECT_EQ(numbers(l["firstOfPage"]), (std::vector<double>{0, 1, 2, 3, 4}));
}

// ---- refusals ----

TEST(FrameWritersRefusals, FormatsAWriterDoesNotServeAreRefusedWithoutAFile)
{
    const TemporaryDir folder;
    const std::vector<float> ri = riVolume(3);
    const std::vector<std::uint32_t> colour = colourVolume(3);
    {
        // Float TIFF is served for refractive index volumes but not for an 8-bit image, so the
        // refusal depends on the element type as well as the format.
        WriterEngine writer(contentOptions(folder.path(), FLUO, FormatOptions::Choice::TiffFloat));
        expectLoggedThrow<LogicError>([&] { writer.engine().writeImage<std::uint8_t>(GREY.data(), 0, 2, 3); },
                                      "format not implemented (3).");
    }
    {
        // PNG is served one file per slice, as tested above. With the stack flag it is refused,
        // since the stack is the only thing that changed.
        WriterEngine writer(contentOptions(folder.path(), RI, FormatOptions::Choice::PNG, true, -1, 1), 3, 1.0, 3.5);
        expectLoggedThrow<LogicError>([&] { writer.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3); },
                                      "Format export unavailable (7).");
    }
    // These combinations are refused with and without stacking. Both ways are tried because each
    // must refuse before it creates a file.
    for (bool stack : {false, true}) {
        SCOPED_TRACE(stack ? "stack" : "per slice");
        WriterEngine eight(contentOptions(folder.path(), STAINED, FormatOptions::Choice::Tiff8, stack, -1, 1), 3);
        expectLoggedThrow<LogicError>([&] { eight.engine().writeVolume<std::uint32_t>(colour.data(), 0, 3, 2, 3); },
                                      "Format export unavailable (5).");
        WriterEngine sixteen(contentOptions(folder.path(), STAINED, FormatOptions::Choice::Tiff16, stack, -1, 1), 3);
        expectLoggedThrow<LogicError>([&] { sixteen.engine().writeVolume<std::uint32_t>(colour.data(), 0, 3, 2, 3); },
                                      "Format export unavailable (6).");
        // A movie format is no format for writeVolume(), whatever the content.
        WriterEngine movie(contentOptions(folder.path(), RI, FormatOptions::Choice::AVI, stack, -1, 1), 3);
        expectLoggedThrow<LogicError>([&] { movie.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3); },
                                      "Format export unavailable (8).");
    }
    EXPECT_TRUE(filesBelow(folder.path()).empty());
}

TEST(FrameWritersRefusals, ASliceRangeOutsideTheVolumeIsRefusedBeforeAnythingIsRead)
{
    const TemporaryDir folder;
    // Exactly the three slices: a read past them is a fault the address sanitizer reports.
    const std::vector<float> ri = riVolume(3);
    // Three slices allow -1 to 1. The ranges pass the upper end, pass the lower end, lie wholly
    // below and lie wholly above, so checking just one end would miss some of them.
    const struct
    {
        int first;
        int last;
    } ranges[] = {{-1, 2}, {-2, 0}, {-5, -3}, {2, 4}};
    for (const auto& range : ranges) {
        // The range is checked in both modes, and in each of them before the first path is
        // announced.
        for (bool stack : {false, true}) {
            SCOPED_TRACE(std::to_string(range.first) + " to " + std::to_string(range.last)
                         + (stack ? ", stack" : ", per slice"));
            WriterEngine writer(
                contentOptions(folder.path(), RI, FormatOptions::Choice::TiffFloat, stack, range.first, range.last), 3);
            expectLoggedThrow<LogicError>([&] { writer.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3); },
                                          "Slice range outside the volume");
            EXPECT_TRUE(writer.announced().empty());
        }
    }
    // Slice numbers limited to the last slice (as with the stains manager on) still cannot make
    // a range longer than the volume fit.
    WriterEngine limited(contentOptions(folder.path(), RI, FormatOptions::Choice::Raw, false, -1, 3), 3);
    // Replaces the mapping from slice number to index: -1 gives 0, 1 gives 2 and 3 also gives 2.
    // Both ends of the range -1 to 3 then fall inside the volume, so the refusal has to come from
    // its length of 5 against 3 slices.
    limited.engine().writer.sliceIndex = [](int slice) { return std::min(slice + 1, 2); };
    expectLoggedThrow<LogicError>([&] { limited.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3); },
                                  "Slice range outside the volume");
    EXPECT_TRUE(filesBelow(folder.path()).empty());
}

TEST(FrameWritersRefusals, AReversedSliceRangeWritesNothing)
{
    const TemporaryDir folder;
    const std::vector<float> ri = riVolume(3);
    // 1 to 0 lies inside the volume but is reversed. It counts as an empty range: nothing is
    // thrown, announced or written, in contrast to a range outside the volume.
    for (bool stack : {false, true}) {
        SCOPED_TRACE(stack ? "stack" : "per slice");
        WriterEngine writer(contentOptions(folder.path(), RI, FormatOptions::Choice::TiffFloat, stack, 1, 0), 3);
        EXPECT_NO_THROW(writer.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3));
        EXPECT_TRUE(writer.announced().empty());
    }
    EXPECT_TRUE(filesBelow(folder.path()).empty());
}

TEST(FrameWritersRefusals, AFailedSliceKeepsTheFilesOfTheSlicesBeforeIt)
{
    const TemporaryDir folder;
    const std::vector<float> ri = riVolume(3);
    // A folder where the middle slice's file would go: no file can be renamed over it.
    std::filesystem::create_directories(folder.path() / "frame0001_slice+00");
    // Slices -1, 0 and 1 are written in turn, so the blocked one has a finished slice before it
    // and an untried one after it.
    WriterEngine writer(contentOptions(folder.path(), RI, FormatOptions::Choice::TiffFloat, false, -1, 1), 3);
    const std::string blocked = fileOf(folder, "frame0001_slice+00").string();
    // A file that cannot be stored is a runtime_error, while a wrong request such as an
    // unsupported format is a LogicError. Callers can tell the two apart.
    expectLoggedThrow<std::runtime_error>([&] { writer.engine().writeVolume<float>(ri.data(), 0, 3, 2, 3); },
                                          "Could not open file: " + blocked);
    // The blocking folder is not listed because filesBelow() names files alone. The first slice's
    // file is kept and not rolled back.
    EXPECT_EQ(filesBelow(folder.path()), std::vector<std::string>{"frame0001_slice-01"});
    // The path of slice 0 is announced before its storing fails, which makes two. A listener may
    // therefore hear of a file that does not come to exist.
    EXPECT_EQ(writer.announced().size(), 2u) << "the loop stops at the failed slice";
}

TEST(FrameWritersRefusals, AnImageWithoutPixelsIsNoPngAndNoFile)
{
    const TemporaryDir folder;
    // Either dimension being 0 is enough for an image without pixels, so each is tried alone.
    for (const auto& [rows, columns] : {std::pair{0, 3}, std::pair{2, 0}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
        WriterEngine grey(contentOptions(folder.path(), FLUO, FormatOptions::Choice::PNG));
        const std::string path = fileOf(folder, "frame0001_slice+00").string();
        // An empty image is reported as a LogicError that names the target path, and not as a
        // storage failure.
        expectLoggedThrow<LogicError>([&] { grey.engine().writeImage<std::uint8_t>(GREY.data(), 0, rows, columns); },
                                      "Could not write PNG file: " + path);
        WriterEngine colour(contentOptions(folder.path(), STAINED, FormatOptions::Choice::PNG));
        // A valid address for the call, though with 0 rows or 0 columns there is no pixel to read
        // from it.
        const std::uint32_t word = 0xFF0000FFu;
        expectLoggedThrow<LogicError>([&] { colour.engine().writeImage<std::uint32_t>(&word, 0, rows, columns); },
                                      "Could not write PNG file: " + path);
    }
    EXPECT_TRUE(filesBelow(folder.path()).empty());
}

TEST(FrameWritersRefusals, AFileThatCannotBeStoredIsReportedWithItsPath)
{
    const TemporaryDir folder;
    // A folder under the name of the target file blocks all three formats in the same way,
    // whatever their own libraries would report.
    std::filesystem::create_directories(folder.path() / "frame0001_slice+00");
    const std::string path = fileOf(folder, "frame0001_slice+00").string();
    const struct
    {
        FormatOptions::Choice choice;
        const char* what;
    } formats[] = {{FormatOptions::Choice::Raw, "raw"},
                   {FormatOptions::Choice::Tiff8, "TIFF"},
                   {FormatOptions::Choice::PNG, "PNG"}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.what);
        WriterEngine writer(contentOptions(folder.path(), FLUO, format.choice));
        // The three writers must agree on exception type and text, so a caller can show the failed
        // path without knowing the format.
        expectLoggedThrow<std::runtime_error>([&] { writer.engine().writeImage<std::uint8_t>(GREY.data(), 0, 2, 3); },
                                              "Could not open file: " + path);
    }
    // The failed attempts leave no partly written or temporary file in the folder.
    EXPECT_TRUE(filesBelow(folder.path()).empty());
}

} // namespace
} // namespace zv::export_core
