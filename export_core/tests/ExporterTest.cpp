// The exporter's confirmations after the location: the frame list, the contents the selected
// frames offer, the slice bounds and list, the formats of a content, the naming root and the chain
// that settles the steps without a choice.

#include "ExporterTestSupport.h"

#include <processing/backend/StepIdentifier.h>
#include <processing/ppmgmt/Pipeline.h>

#include <testsupport/TemporaryDir.h>

#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zv::export_core::test {

namespace {

using Choice = FormatOptions::Choice;
using Frames = std::vector<std::pair<int, Seconds>>;

// Builds an expected set inside an assertion. The preprocessor splits macro arguments at commas
// inside bare braces, but the parentheses of this call keep the whole list one argument of
// EXPECT_EQ.
std::set<ContentType> types(std::initializer_list<ContentType> list)
{
    return std::set<ContentType>(list);
}

// Serves the format sets as types() serves the content sets. As both sides are sets, the order in
// which a case lists its formats has no effect on the comparison.
std::set<Choice> choices(std::initializer_list<Choice> list)
{
    return std::set<Choice>(list);
}

/// The frames with their times in the 25-frame location file (frame i at 2i seconds).
Frames timedFrames(std::initializer_list<int> indices)
{
    Frames frames;
    for (int i : indices)
        frames.emplace_back(i, Seconds(2.0 * i));
    return frames;
}

} // namespace

// Runs confirmFrame on one exporter with a table of selections. Mode 0 takes the current frame,
// mode 1 all frames and mode 2 the range, so every case sets all three inputs and nothing carries
// over from the case before.
TEST_F(ExporterTest, TheFrameListTakesTheSelectedFramesWithTheirTimes)
{
    open(threeLocationXvol());
    // B3 #1 alone: its file of 25 frames gives the times.
    const auto exporter = exporterFor({locationB3Second()});
    // The frame bounds come from the confirmed location, so this has to precede any use of
    // frameOptions.
    ASSERT_TRUE(exporter->confirmLocation());
    ASSERT_EQ(exporter->frameOptions().all.last, 24);
    // A frame past the file's end gets (i + 1) x time(n - 1) / n, time(24) being 48 s.
    const auto estimated = [](int i) { return Seconds(48.0 * (i + 1) / 25.0); };
    // In the case past the end, frame 23 exists and keeps its 46 s, while 25 and 27 are estimated:
    // 48 x 26 / 25 = 49.92 s and 48 x 28 / 25 = 53.76 s, not the 50 s and 54 s that 2i would give.
    const struct
    {
        const char* name;
        int mode;
        // First, last and stride, with last included when the stride lands on it: 1 to 4 by 3
        // gives 1 and 4, while 2 to 9 by 3 ends at 8 because 11 is past the range.
        IndexRange range;
        int current;
        Frames frames;
    } cases[] = {
        {"2 to 9 by 3", 2, {2, 9, 3}, 0, timedFrames({2, 5, 8})},
        {"1 to 4 by 3", 2, {1, 4, 3}, 0, timedFrames({1, 4})},
        {"current, whatever the stored stride", 0, {1, 9, 3}, 6, timedFrames({6})},
        {"all", 1, {3, 4, 1}, 0, timedFrames({0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                              13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24})},
        {"past the end", 2, {23, 27, 2}, 0, {{23, Seconds(46.0)}, {25, estimated(25)}, {27, estimated(27)}}},
        {"stride 0 reads as 1", 2, {3, 5, 0}, 0, timedFrames({3, 4, 5})},
        {"stride -2 reads as 1", 2, {3, 4, -2}, 0, timedFrames({3, 4})},
        {"first after last", 2, {5, 3, 1}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exporter->frameOptions().mode = c.mode;
        exporter->frameOptions().range = c.range;
        exporter->frameOptions().current = c.current;
        // A leftover slice list that confirmFrame has to clear. Without it the emptiness check
        // below would pass even if the list were never touched.
        exporter->namingOptions().slices = {7};
        // An empty selection is no failure: 5 to 3 yields no frame and is still confirmed.
        EXPECT_TRUE(exporter->confirmFrame());
        const Frames frames = exporter->namingOptions().frames;
        // Must be an ASSERT: the loop below indexes both lists with the same i and would read past
        // the shorter one.
        ASSERT_EQ(frames.size(), c.frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].first, c.frames[i].first);
            // The times are floating-point results, the estimated ones of a division, so they are
            // compared with a tolerance.
            EXPECT_NEAR(frames[i].second.count(), c.frames[i].second.count(), 1e-9);
        }
        // The list stays empty only while the content is still to be chosen. With no such choice
        // the chain runs on within confirmFrame and fills in the slices itself.
        if (exporter->hasContentOptions()) {
            EXPECT_TRUE(exporter->namingOptions().slices.empty()) << "the slices depend on the frames";
        }
    }
}

TEST_F(ExporterTest, AOneFrameFileHasNoFrameChoiceAndSettlesItsFrameByItself)
{
    open(oneFrameVol());
    const auto exporter = exporterFor({});
    EXPECT_FALSE(exporter->hasFrameOptions());
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(exporter->namingOptions().frames, (Frames{{0, Seconds(0.0)}}));
    // Settled by the chain: the frame's contents are known without confirmFrame.
    EXPECT_EQ(exporter->contentOptions().availableTypes, types({ContentType::RI, ContentType::Overlayed}));
}

TEST_F(ExporterTest, AFileWithoutFramesHasNoFrameToExport)
{
    open(noFrameVol());
    // The exporter has two constructors, one taking preselected locations and one taking a current
    // frame with rendering parameters. Both have to end in the same state here.
    for (const bool rendering : {false, true}) {
        SCOPED_TRACE(rendering ? "rendering form" : "location form");
        const auto exporter = rendering ? renderingExporter(0) : exporterFor({});
        EXPECT_FALSE(exporter->hasFrameOptions());
        // The last index is inclusive, so an empty file gives -1; 0 would stand for one frame.
        EXPECT_EQ(exporter->frameOptions().all.last, -1);
        // Settled by the chain down to the formats: no frame, no content, the single slice 0.
        EXPECT_TRUE(exporter->namingOptions().frames.empty());
        EXPECT_TRUE(exporter->contentOptions().availableTypes.empty());
        EXPECT_EQ(exporter->namingOptions().slices, std::vector<int>{0});
        EXPECT_EQ(exporter->contentOptions().contentType, ContentType::RI);
        // AVI is absent because a movie needs at least four frames.
        EXPECT_EQ(exporter->formatOptions().availableChoices,
                  choices({Choice::TiffFloat, Choice::Tiff8, Choice::Tiff16, Choice::Raw, Choice::PNG}));
    }
}

// Checks that confirmFrame recomputes what is offered and then judges the stored content against
// it. A stored choice that is still offered stays, another gives way to the smallest one, and with
// nothing offered the stored choice is left alone.
TEST_F(ExporterTest, TheSelectedFramesGiveTheOfferedContents)
{
    const struct
    {
        const char* name;
        bool xvol;
        bool rendering;
        IndexRange range;
        // Type and channel are judged as a pair: Fluo with OFP falls back to RI with INVALID
        // although Fluo itself is offered, because frames 5 to 8 hold only DAPI and GFP.
        ContentType storedType;
        FluoChannel storedChannel;
        std::set<ContentType> types;
        std::set<FluoChannel> channels;
        ContentType type;
        FluoChannel channel;
    } cases[] = {
        {"RI-only frames",
         false,
         false,
         {1, 3, 2},
         ContentType::RI,
         FluoChannel::INVALID,
         types({ContentType::RI, ContentType::Overlayed}),
         {},
         ContentType::RI,
         FluoChannel::INVALID},
        {"RI-only frames, rendering",
         false,
         true,
         {1, 3, 2},
         ContentType::RI,
         FluoChannel::INVALID,
         types({ContentType::RI, ContentType::Overlayed, ContentType::RI3DRendering}),
         {},
         ContentType::RI,
         FluoChannel::INVALID},
        {"a channel the frames lack",
         true,
         false,
         {5, 8, 1},
         ContentType::Fluo,
         FluoChannel::OFP,
         types({ContentType::RI, ContentType::Fluo, ContentType::Overlayed, ContentType::FluoMix}),
         {FluoChannel::DAPI, FluoChannel::GFP},
         ContentType::RI,
         FluoChannel::INVALID},
        {"an offered channel stays",
         true,
         false,
         {5, 8, 1},
         ContentType::Fluo,
         FluoChannel::GFP,
         types({ContentType::RI, ContentType::Fluo, ContentType::Overlayed, ContentType::FluoMix}),
         {FluoChannel::DAPI, FluoChannel::GFP},
         ContentType::Fluo,
         FluoChannel::GFP},
        {"RI missing: the smallest type and channel",
         false,
         false,
         {5, 5, 1},
         ContentType::RI,
         FluoChannel::INVALID,
         types({ContentType::Fluo, ContentType::Overlayed, ContentType::FluoMix}),
         {FluoChannel::DAPI},
         ContentType::Fluo,
         FluoChannel::DAPI},
        {"frames outside the file offer nothing",
         true,
         false,
         {26, 27, 1},
         ContentType::Fluo,
         FluoChannel::OFP,
         {},
         {},
         ContentType::Fluo,
         FluoChannel::OFP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xvol)
            open(threeLocationXvol());
        else
            open(archivePath());
        // An ASSERT that fails inside open() returns from open() alone, so the failure is checked
        // again here to end the test before an exporter is built on the wrong file.
        ASSERT_FALSE(HasFatalFailure());
        const auto exporter = c.rendering ? renderingExporter(0) : exporterFor({locationB3Second()});
        // Only the .xvol leaves a location to confirm; with a .vol that step is already settled on
        // construction.
        if (c.xvol) {
            ASSERT_TRUE(exporter->confirmLocation());
        }
        exporter->frameOptions().mode = 2;
        exporter->frameOptions().range = c.range;
        // Has to be stored before confirmFrame, which reads these two values and may replace them.
        exporter->contentOptions().contentType = c.storedType;
        exporter->contentOptions().fluoChannel = c.storedChannel;
        EXPECT_TRUE(exporter->confirmFrame());
        const ContentOptions& content = exporter->contentOptions();
        EXPECT_EQ(content.availableTypes, c.types);
        EXPECT_EQ(content.availableChannels, c.channels);
        EXPECT_EQ(content.contentType, c.type);
        EXPECT_EQ(content.fluoChannel, c.channel);
        EXPECT_FALSE(content.postProcessingAvailable);
        // One type or none is no choice, so the content step exists only from two types on.
        EXPECT_EQ(exporter->hasContentOptions(), c.types.size() > 1);
        // Slices can be chosen only for a volume content: Fluo is an image, and without any
        // offered type there is nothing to slice.
        EXPECT_EQ(exporter->hasSlicingOptions(), !c.types.empty() && c.type != ContentType::Fluo);
    }
}

// Slice numbers are offsets from the middle index (n - 1) / 2. With 60 slices the middle is 29, so
// the bounds run from -29 to 30 and the current slice 47 becomes 18. With 8 slices 47 lies
// outside, index 4 takes its place, and 4 - 3 gives 1.
TEST_F(ExporterTest, SliceBoundsCountFromTheMiddleSliceOfTheStainsManager)
{
    const auto exporter = exporterFor({});
    // The stains manager's current slice, 47, is the middle one for a volume of fewer slices.
    const struct
    {
        int slices;
        IndexRange all;
        IndexRange range;
        int current;
    } cases[] = {
        {61, {-30, 30, 1}, {-5, 5, 1}, 17},
        {60, {-29, 30, 1}, {-5, 5, 1}, 18},
        {8, {-3, 4, 1}, {-3, 4, 1}, 1},
        {0, {0, 0, 1}, {0, 0, 1}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.slices) + " slices");
        StainsSlices::set(m_manager->stainsManager(), c.slices);
        // confirmContent clips the range in place, to -3..4 for 8 slices for example, so each case
        // starts again from the wide range.
        exporter->slicingOptions().range = {-5, 5, 1};
        EXPECT_TRUE(exporter->confirmContent());
        const RangeOptions& slicing = exporter->slicingOptions();
        EXPECT_EQ(slicing.all.first, c.all.first);
        EXPECT_EQ(slicing.all.last, c.all.last);
        EXPECT_EQ(slicing.all.stride, 1);
        EXPECT_EQ(slicing.range.first, c.range.first);
        EXPECT_EQ(slicing.range.last, c.range.last);
        EXPECT_EQ(slicing.current, c.current);
    }
}

TEST_F(ExporterTest, TheSliceListFollowsTheSelectedSlicesOfAVolumeContent)
{
    const auto exporter = exporterFor({});
    ASSERT_TRUE(exporter->confirmFrame());
    ASSERT_TRUE(exporter->hasContentOptions());
    // Sets the bounds -3..4 and the current slice 1 that the cases with modes 1 and 0 below rely
    // on.
    ASSERT_TRUE(exporter->confirmContent());
    const struct
    {
        const char* name;
        ContentType type;
        int mode;
        IndexRange range;
        std::vector<int> slices;
        // A 3D stack is offered only for more than one slice, so the single slice 2 and the empty
        // reversed range both give false.
        bool stack;
    } cases[] = {
        {"a range", ContentType::RI, 2, {-2, 1, 1}, {-2, -1, 0, 1}, true},
        {"the current slice", ContentType::Overlayed, 0, {-2, 1, 1}, {1}, false},
        {"all slices", ContentType::RI, 1, {-2, 1, 1}, {-3, -2, -1, 0, 1, 2, 3, 4}, true},
        {"one slice", ContentType::RI, 2, {2, 2, 1}, {2}, false},
        {"a reversed range", ContentType::RI, 2, {2, 1, 1}, {}, false},
        {"an image content", ContentType::Fluo, 2, {-2, 1, 1}, {0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written straight into the options without another confirmContent: confirmSlicing works
        // from the type as it stands. For Fluo it ignores the range and gives the single slice 0.
        exporter->contentOptions().contentType = c.type;
        exporter->slicingOptions().mode = c.mode;
        exporter->slicingOptions().range = c.range;
        EXPECT_TRUE(exporter->confirmSlicing());
        EXPECT_EQ(exporter->namingOptions().slices, c.slices);
        EXPECT_EQ(exporter->formatOptions().stack3DAvailable, c.stack);
    }
}

TEST_F(ExporterTest, EachContentOffersItsFormats)
{
    const auto exporter = exporterFor({});
    // All seven frames are selected so that AVI is not ruled out by the frame count. confirmFrame
    // is not called: confirmSlicing reads the selection from frameOptions, not from the naming
    // frames.
    exporter->frameOptions().mode = 1;
    ASSERT_EQ(exporter->frameOptions().all.last, FRAMES - 1);
    const struct
    {
        const char* name;
        ContentType type;
        // The choice before confirmSlicing. It stays if offered, otherwise the first format listed
        // for the case replaces it: TiffRGBA becomes Tiff8 for Fluo, and Tiff16 becomes TiffRGBA
        // for RI3DRendering.
        Choice stored;
        std::set<Choice> offered;
        Choice choice;
    } cases[] = {
        {"RI", ContentType::RI, Choice::AVI,
         choices({Choice::TiffFloat, Choice::Tiff8, Choice::Tiff16, Choice::Raw, Choice::PNG, Choice::AVI}),
         Choice::AVI},
        {"Fluo", ContentType::Fluo, Choice::TiffRGBA, choices({Choice::Tiff8, Choice::Raw, Choice::PNG, Choice::AVI}),
         Choice::Tiff8},
        {"Stained", ContentType::Stained, Choice::PNG, choices({Choice::TiffRGBA, Choice::PNG, Choice::AVI}),
         Choice::PNG},
        {"Overlayed", ContentType::Overlayed, Choice::Raw, choices({Choice::TiffRGBA, Choice::PNG, Choice::AVI}),
         Choice::TiffRGBA},
        {"FluoMix", ContentType::FluoMix, Choice::AVI, choices({Choice::TiffRGBA, Choice::PNG, Choice::AVI}),
         Choice::AVI},
        {"Staining3DRendering", ContentType::Staining3DRendering, Choice::AVI,
         choices({Choice::TiffRGBA, Choice::PNG, Choice::AVI}), Choice::AVI},
        {"RI3DRendering", ContentType::RI3DRendering, Choice::Tiff16,
         choices({Choice::TiffRGBA, Choice::PNG, Choice::AVI}), Choice::TiffRGBA},
        {"value 7", static_cast<ContentType>(7), Choice::PNG, choices({Choice::TiffFloat}), Choice::TiffFloat},
        {"no formats: the choice stays", static_cast<ContentType>(8), Choice::PNG, {}, Choice::PNG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exporter->contentOptions().contentType = c.type;
        exporter->formatOptions().choice = c.stored;
        EXPECT_TRUE(exporter->confirmSlicing());
        EXPECT_EQ(exporter->formatOptions().availableChoices, c.offered);
        EXPECT_EQ(exporter->formatOptions().choice, c.choice);
    }
}

// What counts is the number of selected frames, not the span of the range: 0..6 by 2 selects 0, 2,
// 4 and 6 and allows a movie, while 0..5 by 2 selects only three frames.
TEST_F(ExporterTest, MoviesNeedFourFrames)
{
    const auto exporter = exporterFor({});
    exporter->frameOptions().mode = 2;
    const struct
    {
        IndexRange range;
        bool movie;
    } cases[] = {
        {{0, 2, 1}, false}, {{0, 3, 1}, true}, {{0, 6, 2}, true}, {{0, 5, 2}, false}, {{3, 0, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.first) + ".." + std::to_string(c.range.last) + " by "
                     + std::to_string(c.range.stride));
        exporter->frameOptions().range = c.range;
        // Stored anew each time, as a case without a movie has replaced it with TiffFloat.
        exporter->formatOptions().choice = Choice::AVI;
        exporter->confirmSlicing();
        EXPECT_EQ(exporter->formatOptions().availableChoices.count(Choice::AVI), c.movie ? 1u : 0u);
        EXPECT_EQ(exporter->formatOptions().choice, c.movie ? Choice::AVI : Choice::TiffFloat);
    }
}

TEST_F(ExporterTest, PostProcessedRefractiveIndicesAreNotOfferedAsFloats)
{
    // The step goes into the RI pipeline before the exporter is built, so that confirmFrame finds
    // a processing chain to offer.
    m_manager->pipeline({ContentType::RI, FluoChannel::INVALID})
        ->onInsertStep(processing::StepIdentifier::Normalize, std::array<float, 4>{1.33f, 1.40f, 0.0f, 1.0f});
    ASSERT_FALSE(m_manager->processingChainsEmpty());
    const auto exporter = exporterFor({});
    ASSERT_TRUE(exporter->confirmFrame());
    EXPECT_TRUE(exporter->contentOptions().postProcessingAvailable);
    for (const bool postProcessed : {false, true}) {
        SCOPED_TRACE(postProcessed ? "post-processed" : "as acquired");
        exporter->contentOptions().contentType = ContentType::RI;
        // The flag alone decides about TiffFloat. The step is present in both rounds, yet the
        // float format is dropped only when post-processed data is asked for.
        exporter->contentOptions().postProcessing = postProcessed;
        exporter->formatOptions().choice = Choice::TiffFloat;
        exporter->confirmSlicing();
        EXPECT_EQ(exporter->formatOptions().availableChoices.count(Choice::TiffFloat), postProcessed ? 0u : 1u);
        EXPECT_EQ(exporter->formatOptions().choice, postProcessed ? Choice::Tiff8 : Choice::TiffFloat);
    }
}

// The test is for existence, not for the kind of path: a plain file passes as a folder does, while
// an empty or missing path is refused.
TEST_F(ExporterTest, TheNamingRootMustExist)
{
    const auto exporter = exporterFor({});
    const zv::test::TemporaryDir folder;
    const struct
    {
        const char* name;
        boost::filesystem::path root;
        bool accepted;
    } cases[] = {
        {"none", boost::filesystem::path(), false},
        {"missing", native(folder / "missing"), false},
        {"a folder", native(folder.path()), true},
        {"a file", native(folder.writeFile("file.txt", "x")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exporter->namingOptions().root = c.root;
        // A copy, not a reference; a reference would compare the options with themselves after
        // confirmNaming.
        const NamingOptions before = exporter->namingOptions();
        EXPECT_EQ(exporter->confirmNaming(), c.accepted);
        EXPECT_EQ(exporter->namingOptions().root, before.root);
        EXPECT_EQ(exporter->namingOptions().frames, before.frames);
    }
    // Holds although the chain stopped at the frames and no format has been offered yet.
    EXPECT_TRUE(exporter->confirmFormat());
}

TEST_F(ExporterTest, StepsWithoutAChoiceAreSettledByThePreviousOne)
{
    const auto exporter = exporterFor({});
    // A .vol: location and grid scan have no choice; the frames have one, and stop the chain.
    EXPECT_FALSE(exporter->hasLocationOptions());
    EXPECT_FALSE(exporter->hasGridscanOptions());
    EXPECT_TRUE(exporter->hasFrameOptions());
    // Both lists still being empty shows that the chain has gone no further than the frames.
    EXPECT_TRUE(exporter->namingOptions().frames.empty());
    EXPECT_TRUE(exporter->formatOptions().availableChoices.empty());

    // A content without slices settles the slices and the formats.
    exporter->frameOptions().mode = 2;
    // Frame 5 has DAPI but no RI. It still offers Fluo, Overlayed and FluoMix, so the content
    // remains a choice.
    exporter->frameOptions().range = {5, 5, 1};
    ASSERT_TRUE(exporter->confirmFrame());
    ASSERT_TRUE(exporter->hasContentOptions());
    exporter->contentOptions().contentType = ContentType::Fluo;
    exporter->contentOptions().fluoChannel = FluoChannel::DAPI;
    // This one call settles the slices and the formats too; confirmSlicing is not called. A single
    // frame leaves AVI out.
    EXPECT_TRUE(exporter->confirmContent());
    EXPECT_FALSE(exporter->hasSlicingOptions());
    EXPECT_EQ(exporter->namingOptions().slices, std::vector<int>{0});
    EXPECT_EQ(exporter->formatOptions().availableChoices, choices({Choice::Tiff8, Choice::Raw, Choice::PNG}));

    // Frames that offer nothing leave no content to choose: the chain runs on to the formats.
    open(oneFrameVol());
    // The current frame 3 is past the file's only frame, index 0, so confirmFrame finds no content
    // for it.
    const auto single = renderingExporter(3);
    single->frameOptions().mode = 0;
    // Emptied so that the slice 0 expected below can only come from confirmFrame, not from the
    // chain that ran on construction.
    single->namingOptions().slices.clear();
    EXPECT_TRUE(single->confirmFrame());
    EXPECT_TRUE(single->contentOptions().availableTypes.empty());
    EXPECT_FALSE(single->hasContentOptions());
    EXPECT_FALSE(single->hasSlicingOptions());
    EXPECT_EQ(single->namingOptions().frames, (Frames{{0, Seconds(0.0)}}));
    EXPECT_EQ(single->namingOptions().slices, std::vector<int>{0});
    EXPECT_EQ(single->contentOptions().contentType, ContentType::RI);
    EXPECT_EQ(single->formatOptions().availableChoices,
              choices({Choice::TiffFloat, Choice::Tiff8, Choice::Tiff16, Choice::Raw, Choice::PNG}));
}

} // namespace zv::export_core::test
