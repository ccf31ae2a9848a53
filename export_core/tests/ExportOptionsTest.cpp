/*
 * Checks the option classes that describe an export and the file names they produce. The first
 * group constructs options, compares their members and clones them through BaseOptions, where both
 * the class and the values have to survive. The second group passes a frame index, a slice and a
 * time to filenameFor and compares the complete path, so keyword order, number padding and path
 * clean-up are fixed together. Nothing is written to disk; /exp serves only as a folder name
 * inside the paths.
 */
#include "WriterTestSupport.h"

#include <export_core/ExportOptions.h>

#include <rendering/RenderingParams.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace zv::export_core {
namespace {

using test::defaultLocation;
using test::locationInWell;

const ExportedContent RI_CONTENT{ContentType::RI, FluoChannel::INVALID};

// Varies only what can affect a name and fixes the rest. Pattern and prefix are neighbours of the
// same type, so swapping them still compiles and shows only in the resulting path. A gridscan of
// -1 means no grid position.
ContentBasedOptions namingOptions(const QString& pattern, const QString& prefix, const Location& location, int gridscan,
                                  ExportedContent content = RI_CONTENT)
{
    return ContentBasedOptions("/exp", pattern, prefix, location, gridscan, 0, 0, 1, content,
                               FormatOptions::Choice::Tiff8, false, 0, 0, 4.0, false);
}

// ---- the options ----

TEST(ExportOptions, BaseOptionsTakeFirstFrameLastFrameAndStrideInThisOrder)
{
    const BaseOptions options(5, 9, 2);
    EXPECT_EQ(options.firstFrame, 5);
    EXPECT_EQ(options.lastFrame, 9);
    EXPECT_EQ(options.frameStride, 2);
    // The default stride is 0, not 1, so default-constructed options do not describe a usable
    // range until a stride is set.
    const BaseOptions empty;
    EXPECT_EQ(empty.firstFrame, 0);
    EXPECT_EQ(empty.lastFrame, 0);
    EXPECT_EQ(empty.frameStride, 0);
}

TEST(ExportOptions, ChoicesConvertToFormatsAndAnUnknownChoiceMakesNoOptions)
{
    // Choices and formats are separate enums, so the conversion is checked number by number. The
    // casts from int tie the test to the numeric values and not just to the names of the choices.
    const struct
    {
        int choice;
        Format format;
    } cases[] = {
        {0, Format::TiffFloat}, {1, Format::Tiff8}, {2, Format::Tiff16}, {3, Format::TiffRGBA},
        {4, Format::Raw},       {5, Format::PNG},   {6, Format::AVI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("choice " + std::to_string(c.choice));
        const ContentBasedOptions options("/exp", "x", "p", defaultLocation(), -1, 0, 0, 1, RI_CONTENT,
                                          static_cast<FormatOptions::Choice>(c.choice), false, 0, 0, 4.0, false);
        EXPECT_EQ(options.format, c.format);
    }
    // 7 and -1 lie just outside the known choices 0 to 6. The exception has to come out of the
    // constructor, so that no options object is left with a format nobody chose. Using the
    // rendering class takes the check through a derived constructor.
    for (int refused : {7, -1}) {
        SCOPED_TRACE("choice " + std::to_string(refused));
        zv::test::LogCapture log;
        zv::test::expectLoggedThrow<LogicError>(
            [&] {
                const _3DRenderingOptions options("/exp", "x", "p", defaultLocation(), -1, 0, 0, 1, RI_CONTENT,
                                                  static_cast<FormatOptions::Choice>(refused), false, 0, 0, 4.0, false);
            },
            "Format not converted");
        EXPECT_FALSE(log.matching("ExportOptions:").empty()) << "logged without the options' location";
    }
}

TEST(ExportOptions, FrameNumbersHaveFourDigits)
{
    // Four is a minimum width, not a limit: index 12344 still gives frame12345 in the naming cases
    // below.
    EXPECT_EQ(namingOptions("x", "p", defaultLocation(), -1).frameDigits(), 4u);
}

TEST(ExportOptions, ACloneThroughTheBaseKeepsTheClassAndEveryMember)
{
    Rendering::RenderingParams params;
    params.planeParams = {0.5, -1.0, 1.0, 0.0, 0.0, 3.0};
    // Only a recognisable address, not a camera. Constructing and cloning the options must
    // therefore copy the pointer without following it; dereferencing it would be undefined
    // behaviour.
    params.camera = reinterpret_cast<vtkCamera*>(&params);
    params.showText = true;
    params.colorMap = &ColorMap::KINDLMANN;
    params.riDensity = 7.25;
    // Nearly every number differs from the others, so two members mixed up on the way through the
    // copy would show in the comparisons below.
    const ContentBasedOptions content("/exp", "{Slice}.png", "cells", locationInWell(1, 2, 3), 4, 1, 8, 2,
                                      {ContentType::RI3DRendering, FluoChannel::INVALID}, FormatOptions::Choice::PNG,
                                      true, -2, 5, 12.5, true);
    const std::unique_ptr<BaseOptions> base = std::make_unique<_3DRenderingOptions>(content, params);

    const std::unique_ptr<BaseOptions> copy = base->clone();
    // Gives null if clone copied only a base part, which is why the test stops here before it
    // reads any member.
    const auto* rendering = dynamic_cast<const _3DRenderingOptions*>(copy.get());
    ASSERT_NE(rendering, nullptr);
    EXPECT_EQ(rendering->renderingParams.planeParams, params.planeParams);
    EXPECT_EQ(rendering->renderingParams.camera, params.camera);
    EXPECT_EQ(rendering->renderingParams.showAxes, params.showAxes);
    EXPECT_EQ(rendering->renderingParams.showText, params.showText);
    EXPECT_EQ(rendering->renderingParams.colorMap, params.colorMap);
    EXPECT_EQ(rendering->renderingParams.riDensity, params.riDensity);
    EXPECT_EQ(rendering->firstFrame, 1);
    EXPECT_EQ(rendering->lastFrame, 8);
    EXPECT_EQ(rendering->frameStride, 2);
    EXPECT_EQ(rendering->format, Format::PNG);
    EXPECT_EQ(rendering->prefix, "cells");
    EXPECT_EQ(rendering->pattern, "{Slice}.png");
    EXPECT_TRUE(rendering->location == content.location);
    EXPECT_EQ(rendering->gridscan, 4);
    EXPECT_EQ(rendering->firstSlice, -2);
    EXPECT_EQ(rendering->lastSlice, 5);
    EXPECT_TRUE(rendering->stack3D);
    EXPECT_EQ(rendering->fps, 12.5);
    EXPECT_TRUE(rendering->postProcessed);

    // The counterpart: cloning plain content options must not turn them into rendering options.
    // Each temporary clone lives until the end of its own statement, long enough for the cast to
    // be checked.
    EXPECT_NE(dynamic_cast<const ContentBasedOptions*>(content.clone().get()), nullptr);
    EXPECT_EQ(dynamic_cast<const _3DRenderingOptions*>(content.clone().get()), nullptr);
}

TEST(ExportOptions, TheContentFormOfRenderingOptionsLeavesTheParametersAllZero)
{
    // No RenderingParams are passed here, so the constructor itself has to zero them. Plain
    // doubles and pointers left uninitialised would hold indeterminate values, and a caller could
    // not recognise a camera that was never set.
    const _3DRenderingOptions options("/exp", "x", "p", defaultLocation(), -1, 0, 0, 1,
                                      {ContentType::Staining3DRendering, FluoChannel::INVALID},
                                      FormatOptions::Choice::TiffRGBA, false, 0, 0, 4.0, false);
    for (double value : options.renderingParams.planeParams)
        EXPECT_EQ(value, 0.0);
    EXPECT_EQ(options.renderingParams.camera, nullptr);
    EXPECT_EQ(options.renderingParams.colorMap, nullptr);
    EXPECT_FALSE(options.renderingParams.showAxes || options.renderingParams.showText);
    EXPECT_EQ(options.renderingParams.riDensity, 0.0);
}

TEST(ExportOptions, VolOptionsHaveTheirDefaultsAndACloneKeepsTheCallable)
{
    VolOptions options(2, -1, 1);
    EXPECT_EQ(options.firstFrame, 2);
    // The -1 is stored as given; these options do not know the frame list and cannot turn it into
    // an index.
    EXPECT_EQ(options.lastFrame, -1);
    EXPECT_EQ(options.frameStride, 1);
    EXPECT_TRUE(options.outputFile.empty());
    EXPECT_TRUE(options.includeHolograms);
    EXPECT_FALSE(options.recomputeVolumes);
    EXPECT_FALSE(options.compress);
    EXPECT_FALSE(options.volumeFromRawData);

    options.outputFile = "/exp/copy.vol";
    options.includeHolograms = false;
    options.recomputeVolumes = true;
    options.compress = true;
    // Captured by reference, so each copy of the callable increments this one counter. A count of
    // 1 at the end shows that the clone carries the callable set here, and that copying the
    // options twice did not call it.
    int calls = 0;
    options.volumeFromRawData = [&calls](const framedata::HoloStack&) {
        ++calls;
        return framedata::RIVol();
    };
    const std::unique_ptr<BaseOptions> base = std::make_unique<VolOptions>(options);
    const std::unique_ptr<BaseOptions> copy = base->clone();
    const auto* vol = dynamic_cast<const VolOptions*>(copy.get());
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(vol->outputFile, boost::filesystem::path("/exp/copy.vol"));
    EXPECT_FALSE(vol->includeHolograms);
    EXPECT_TRUE(vol->recomputeVolumes);
    EXPECT_TRUE(vol->compress);
    ASSERT_TRUE(vol->volumeFromRawData);
    vol->volumeFromRawData(framedata::HoloStack());
    EXPECT_EQ(calls, 1);
}

// ---- file names ----

TEST(ExportFileNames, KeywordsExpandAsTheNamingRulesSay)
{
    using Seconds = std::chrono::duration<double>;
    // Traced for the first row: well indices 0 and 0 become A1, location index 1 becomes loc02,
    // frame 0 becomes frame0001 and slice -2 becomes slice-02. The slash in the pattern makes the
    // well part a folder of its own.
    const struct
    {
        const char* what;
        ContentBasedOptions options;
        // Counted from zero here but from one in the name, so 9998 gives frame9999.
        std::size_t frame;
        // The sign is always written and the number has at least two digits: 0 gives +00 and 100
        // gives +100.
        int slice;
        // Fractions are cut, not rounded: 3725.8 s is 1 h, 2 min and 5.8 s and gives 01h2m5s. Only
        // the hours are padded, to two digits, and they do not wrap into days: 367200 / 3600 =
        // 102.
        double seconds;
        // Keywords are replaced one after another, Prefix before Slice. A prefix of {Slice} is
        // therefore expanded in turn, while a prefix of {Prefix} stays as it is, so replacement
        // cannot loop. Keywords without a value, such as Gridscan at -1 or an unknown content,
        // become empty text. Dot segments are resolved, and an empty pattern leaves the folder
        // without a trailing slash.
        std::string expected;
    } cases[] = {
        {"worked example",
         namingOptions("{Location}/{Prefix}_{Content}_{FrameNumber}_{Slice}.tiff", "cells", locationInWell(0, 0, 1),
                       -1),
         0, -2, 0.0, "/exp/wellA1_loc02/cells_RI_frame0001_slice-02.tiff"},
        {"slice -1", namingOptions("{Slice}", "", defaultLocation(), -1), 0, -1, 0.0, "/exp/slice-01"},
        {"slice 0", namingOptions("{Slice}", "", defaultLocation(), -1), 0, 0, 0.0, "/exp/slice+00"},
        {"slice 12", namingOptions("{Slice}", "", defaultLocation(), -1), 0, 12, 0.0, "/exp/slice+12"},
        {"slice 100", namingOptions("{Slice}", "", defaultLocation(), -1), 0, 100, 0.0, "/exp/slice+100"},
        {"time 0", namingOptions("{FrameTime}", "", defaultLocation(), -1), 0, 0, 0.0, "/exp/time00h0m0s"},
        {"time 59.9", namingOptions("{FrameTime}", "", defaultLocation(), -1), 0, 0, 59.9, "/exp/time00h0m59s"},
        {"time 60", namingOptions("{FrameTime}", "", defaultLocation(), -1), 0, 0, 60.0, "/exp/time00h1m0s"},
        {"time 3600", namingOptions("{FrameTime}", "", defaultLocation(), -1), 0, 0, 3600.0, "/exp/time01h0m0s"},
        {"time 3725.8", namingOptions("{FrameTime}", "", defaultLocation(), -1), 0, 0, 3725.8, "/exp/time01h2m5s"},
        {"time 367200", namingOptions("{FrameTime}", "", defaultLocation(), -1), 0, 0, 367200.0, "/exp/time102h0m0s"},
        {"frame 0", namingOptions("{FrameNumber}", "", defaultLocation(), -1), 0, 0, 0.0, "/exp/frame0001"},
        {"frame 9998", namingOptions("{FrameNumber}", "", defaultLocation(), -1), 9998, 0, 0.0, "/exp/frame9999"},
        {"frame 12344", namingOptions("{FrameNumber}", "", defaultLocation(), -1), 12344, 0, 0.0, "/exp/frame12345"},
        {"no grid position", namingOptions("x{Gridscan}.tiff", "", locationInWell(1, 1, 0), -1), 0, 0, 0.0,
         "/exp/x.tiff"},
        {"grid position 0", namingOptions("x{Gridscan}.tiff", "", locationInWell(1, 1, 0), 0), 0, 0, 0.0,
         "/exp/xgridscan_1.tiff"},
        {"grid position 9", namingOptions("x{Gridscan}.tiff", "", locationInWell(1, 1, 0), 9), 0, 0, 0.0,
         "/exp/xgridscan_10.tiff"},
        {"default location", namingOptions("{Prefix}_{Location}{Gridscan}.tiff", "p", defaultLocation(), -1), 0, 0, 0.0,
         "/exp/p_.tiff"},
        {"folders of the pattern", namingOptions("a/../b.tiff", "", defaultLocation(), -1), 0, 0, 0.0, "/exp/b.tiff"},
        {"single dots", namingOptions("./x/./y.tiff", "", defaultLocation(), -1), 0, 0, 0.0, "/exp/x/y.tiff"},
        {"two content keywords, lower case untouched",
         namingOptions("{Content}_{content}_{Content}", "", defaultLocation(), -1), 0, 0, 0.0, "/exp/RI_{content}_RI"},
        {"other braces stay", namingOptions("{Frame}{Prefix}", "p", defaultLocation(), -1), 0, 0, 0.0, "/exp/{Frame}p"},
        {"a prefix holding a later keyword", namingOptions("{Prefix}.tiff", "{Slice}", defaultLocation(), -1), 0, 3,
         0.0, "/exp/slice+03.tiff"},
        {"a prefix holding its own keyword", namingOptions("{Prefix}.tiff", "{Prefix}", defaultLocation(), -1), 0, 3,
         0.0, "/exp/{Prefix}.tiff"},
        {"Fluo display name",
         namingOptions("{Content}.png", "", defaultLocation(), -1, {ContentType::Fluo, FluoChannel::OFP}), 0, 0, 0.0,
         "/exp/TRITC.png"},
        {"Fluo without channel",
         namingOptions("{Content}_", "", defaultLocation(), -1, {ContentType::Fluo, FluoChannel::INVALID}), 0, 0, 0.0,
         "/exp/_"},
        {"content 7", namingOptions("{Content}_", "", defaultLocation(), -1, {ContentType::MIP, FluoChannel::INVALID}),
         0, 0, 0.0, "/exp/_"},
        {"content -1",
         namingOptions("{Content}_", "", defaultLocation(), -1, {static_cast<ContentType>(-1), FluoChannel::INVALID}),
         0, 0, 0.0, "/exp/_"},
        {"every content text",
         namingOptions("{Content}", "", defaultLocation(), -1,
                       {ContentType::Staining3DRendering, FluoChannel::INVALID}),
         0, 0, 0.0, "/exp/Staining3DRendering"},
        {"empty pattern", namingOptions("", "", defaultLocation(), -1), 0, 0, 0.0, "/exp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as text and not as path objects, so separators and leftover dots have to match
        // exactly.
        EXPECT_EQ(c.options.filenameFor(c.frame, c.slice, Seconds(c.seconds)).string(), c.expected);
    }
}

TEST(ExportFileNames, EveryContentHasItsText)
{
    // Fluorescence channels appear under display names that can differ from the enum: GFP is
    // written as FITC and RFP as Cy5, while DAPI keeps its name.
    const struct
    {
        ExportedContent content;
        const char* text;
    } cases[] = {
        {{ContentType::RI, FluoChannel::INVALID}, "RI"},
        {{ContentType::Fluo, FluoChannel::DAPI}, "DAPI"},
        {{ContentType::Fluo, FluoChannel::GFP}, "FITC"},
        {{ContentType::Fluo, FluoChannel::RFP}, "Cy5"},
        {{ContentType::Stained, FluoChannel::INVALID}, "Stained"},
        {{ContentType::Overlayed, FluoChannel::INVALID}, "Overlayed"},
        {{ContentType::FluoMix, FluoChannel::INVALID}, "FluoMix"},
        {{ContentType::Staining3DRendering, FluoChannel::INVALID}, "Staining3DRendering"},
        {{ContentType::RI3DRendering, FluoChannel::INVALID}, "RI3DRendering"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(namingOptions("{Content}", "", defaultLocation(), -1, c.content)
                      .filenameFor(0, 0, std::chrono::duration<double>(0))
                      .string(),
                  std::string("/exp/") + c.text);
    }
}

TEST(ExportFileNames, AWellNameFromTheFileStaysOneNameInsideTheFolder)
{
    // Columns past Z name wells with the bytes that follow: 238 gives "/", 27 "\" and 191 NUL.
    for (int column : {238, 27, 191}) {
        SCOPED_TRACE("column " + std::to_string(column));
        const boost::filesystem::path path = namingOptions("{Location}.tiff", "", locationInWell(column, 0, 0), -1)
                                                 .filenameFor(0, 0, std::chrono::duration<double>(0));
        // The odd byte becomes an underscore. Left in place, a slash would split the name into a
        // folder "well" and a file "1_loc01.tiff", and the parent check below would see /exp/well
        // instead of /exp.
        EXPECT_EQ(path.string(), "/exp/well_1_loc01.tiff");
        EXPECT_EQ(path.parent_path(), boost::filesystem::path("/exp"));
    }
    // The user's own folders stay.
    EXPECT_EQ(namingOptions("{Prefix}/{Location}.tiff", "a/b", locationInWell(238, 1, 0), -1)
                  .filenameFor(0, 0, std::chrono::duration<double>(0))
                  .string(),
              "/exp/a/b/well_2_loc01.tiff");
}

} // namespace
} // namespace zv::export_core
