/*
 * Checks how the fluorescence channels of one frame are merged into a single colour image, and
 * which inputs are refused. Small synthetic channel images go into a map keyed by channel,
 * WriterEngine composes and writes the file, and readBack() decodes it for comparison with bytes
 * computed here. The present channels fill red, green and blue in ascending order without gaps,
 * and alpha is 255. Refused inputs must throw before a path is announced or a file appears.
 */
#include "WriterTestSupport.h"

#include "ExportProcess_p.h"

#include <framestore/FrameKinds.h>
#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::export_core {
namespace {

using test::contentOptions;
using test::filesBelow;
using test::numbers;
using test::readBack;
using test::Reading;
using test::WriterEngine;
using zv::test::expectLoggedThrow;
using zv::test::TemporaryDir;

// The mix belongs to no single channel, so the channel field holds INVALID.
const ExportedContent FLUO_MIX{ContentType::FluoMix, FluoChannel::INVALID};

/// A rows x columns channel image whose element k is first + k.
framedata::FluoImage channelImage(int rows, int columns, int first)
{
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    // The array is owned by the unique_ptr until it is moved into the image, so it is released
    // even if building the image throws.
    std::unique_ptr<unsigned char[]> data(new unsigned char[count]);
    // Values are cut to one byte, so first + k should stay below 256. The largest used here is 40
    // + 5 = 45.
    for (std::size_t k = 0; k < count; ++k)
        data[k] = static_cast<unsigned char>(first + static_cast<int>(k));
    // The annotations say GFP whatever channel the caller files the image under. The colours
    // expected by the tests follow the map's key and not this label.
    return framedata::FluoImage({rows, columns}, std::move(data),
                                FluoAnnotations(FluoParameters(FluoChannel::GFP, 1, FluoParameters::Seconds(0.1), 1, 50,
                                                               DistanceMicrometres(0.0)),
                                                annotations::Annotations()));
}

/// The PNG bytes red, green, blue, alpha of each element when the present channels start at the
/// given values (in ascending channel order).
std::vector<double> mixedBytes(const std::vector<int>& firsts, std::size_t count)
{
    std::vector<double> bytes;
    for (std::size_t k = 0; k < count; ++k) {
        // A colour without a channel is 0. With firsts {20, 40} and k = 1 the pixel is 21, 41, 0,
        // 255.
        for (std::size_t c = 0; c < 3; ++c)
            bytes.push_back(c < firsts.size() ? static_cast<double>(firsts[c] + static_cast<int>(k)) : 0.0);
        bytes.push_back(255.0);
    }
    return bytes;
}

TEST(FluoMix, PresentChannelsBecomeRedGreenAndBlueOfAnOpaqueImage)
{
    const TemporaryDir folder;
    // The channels are listed in ascending order, so firsts[0] belongs to red. In the second case
    // GFP gives red and RFP gives green: missing channels leave no empty colour between them.
    const struct
    {
        const char* name;
        std::vector<FluoChannel> channels;
        std::vector<int> firsts;
    } cases[] = {
        {"three", {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP}, {10, 20, 30}},
        {"second-and-fourth", {FluoChannel::GFP, FluoChannel::RFP}, {20, 40}},
        {"first-only", {FluoChannel::DAPI}, {10}},
        {"black", {FluoChannel::DAPI, FluoChannel::OFP}, {0, 0}},
    };
    // Filled in the order of cases, so one index serves both, and the files are read back in a
    // single call after the loop.
    std::vector<Reading> readings;
    for (const auto& c : cases) {
        FluoImagesMap images;
        for (std::size_t k = 0; k < c.channels.size(); ++k)
            images.insert(c.channels[k], channelImage(2, 3, c.firsts[k]));
        // The case name starts the file name, which keeps the four results apart in the shared
        // folder.
        WriterEngine writer(contentOptions(folder.path(), FLUO_MIX, FormatOptions::Choice::PNG, false, 0, 0,
                                           QString(c.name) + "_{FrameNumber}.png"));
        writer.engine().composeFluoMix(images, 0);
        ASSERT_EQ(writer.announced().size(), 1u);
        readings.push_back({writer.announced().front(), ""});
    }
    auto described = readBack(readings);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        const QJsonObject png = described[readings[k].path.string()];
        EXPECT_EQ(png["mode"].toString(), "RGBA");
        // 6 is the 2 x 3 pixels of a channel image, so 24 bytes are compared, with row 0 first.
        EXPECT_EQ(numbers(png["values"]), mixedBytes(cases[k].firsts, 6));
    }
    // Where every channel is 0 the pixel is opaque black.
    const std::vector<double> black = numbers(described[readings[3].path.string()]["values"]);
    EXPECT_EQ(std::vector<double>(black.begin(), black.begin() + 4), (std::vector<double>{0, 0, 0, 255}));
    // Channels 0, 1 and 2 at 10, 20 and 30 in the first pixel: red 10, green 20, blue 30.
    const std::vector<double> three = numbers(described[readings[0].path.string()]["values"]);
    EXPECT_EQ(std::vector<double>(three.begin(), three.begin() + 4), (std::vector<double>{10, 20, 30, 255}));
}

TEST(FluoMix, MoreThanThreeChannelsOrUnequalImagesAreRefused)
{
    const TemporaryDir folder;
    // One writer serves all the refusals, so the two checks at the end cover every attempt.
    WriterEngine writer(contentOptions(folder.path(), FLUO_MIX, FormatOptions::Choice::TiffRGBA));
    // All four images have the same size, which leaves their number as the sole reason for the
    // refusal.
    FluoImagesMap four;
    for (FluoChannel channel : getAllFluoChannels())
        four.insert(channel, channelImage(2, 3, 1));
    expectLoggedThrow<LogicError>([&] { writer.engine().composeFluoMix(four, 0); }, "Fluomix only supports 3 channels");

    // The transposed image has 6 elements like the 2 x 3 one, so comparing element counts would
    // not be enough: rows and columns must each agree.
    const struct
    {
        const char* what;
        int rows;
        int columns;
    } others[] = {{"fewer rows", 1, 3}, {"more columns", 2, 4}, {"transposed", 3, 2}, {"empty", 0, 0}};
    for (const auto& other : others) {
        SCOPED_TRACE(other.what);
        FluoImagesMap images;
        images.insert(FluoChannel::DAPI, channelImage(2, 3, 1));
        images.insert(FluoChannel::RFP, channelImage(other.rows, other.columns, 1));
        expectLoggedThrow<LogicError>([&] { writer.engine().composeFluoMix(images, 0); },
                                      "Fluomix channels differ in size");
    }
    // The refusal comes before the path is announced, so a listener does not hear of a file that
    // will not exist.
    EXPECT_TRUE(writer.announced().empty());
    EXPECT_TRUE(filesBelow(folder.path()).empty());
}

} // namespace
} // namespace zv::export_core
