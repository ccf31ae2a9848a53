#include "devices/HologramAccumulator.h"

#include <framestore/FrameStoreMetaTypes.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>

#include <gtest/gtest.h>

#include <QObject>

#include <cstring>
#include <future>
#include <memory>
#include <vector>

namespace {

using zv::HologramAccumulator;
using zv::framedata::Hologram;
using zv::framedata::HoloStack;

/// A rows × cols hologram whose pixels are seed, seed + 1, ... (wrapping), with its index in the
/// record and a band-pass that tells the holograms' records apart.
Hologram makeHologram(int rows, int cols, int seed)
{
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    auto pixels = std::make_unique<unsigned char[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<unsigned char>(seed + static_cast<int>(i));
    const zv::annotations::Hologram record(zv::BandPass1024(100.0 + seed, 200.0, 50.0, "BandPass"), seed);
    return Hologram({rows, cols}, std::move(pixels), record);
}

TEST(HologramAccumulator, ThreeHologramsGiveAStackOfThreePlanesInOrder)
{
    HologramAccumulator accumulator;
    const std::vector<Hologram> holograms{makeHologram(4, 6, 1), makeHologram(4, 6, 50), makeHologram(4, 6, 99)};
    for (const Hologram& hologram : holograms)
        accumulator.add(hologram);
    ASSERT_EQ(accumulator.size(), 3u);

    const HoloStack stack = accumulator.getStack();
    EXPECT_EQ(stack.type(), zv::FrameDataType::HologramStack);
    EXPECT_EQ(stack.dims(), (HoloStack::Dimensions{3, 4, 6}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(stack.data() + i * 24, holograms[static_cast<std::size_t>(i)].data(), 24), 0);
        EXPECT_NE(stack.data() + i * 24, holograms[static_cast<std::size_t>(i)].data());
    }
    // The first hologram's record, values and all.
    EXPECT_TRUE(stack.annotations() == holograms[0].annotations());
    EXPECT_DOUBLE_EQ(stack.annotations().bandpass().coordI().value(), 101.0);
}

TEST(HologramAccumulator, StoredHologramsShareTheAddedPixelsUntilTheStackCopiesThem)
{
    HologramAccumulator accumulator;
    Hologram hologram = makeHologram(2, 3, 7);
    accumulator.add(hologram);
    const HoloStack before = accumulator.getStack();
    // No copy-on-write in frames: writing through the added frame shows in the stored one.
    hologram.data()[0] = 200;
    const HoloStack after = accumulator.getStack();
    EXPECT_EQ(before.data()[0], 7);
    EXPECT_EQ(after.data()[0], 200);
}

TEST(HologramAccumulator, EmptyAndClearedAccumulatorsGiveAnEmptyStack)
{
    HologramAccumulator accumulator;
    EXPECT_EQ(accumulator.size(), 0u);
    EXPECT_EQ(accumulator.getStack().dims(), (HoloStack::Dimensions{0, 0, 0}));
    EXPECT_EQ(accumulator.getStack().data(), nullptr);

    accumulator.add(makeHologram(3, 3, 1));
    accumulator.add(makeHologram(3, 3, 2));
    accumulator.clear();
    EXPECT_EQ(accumulator.size(), 0u);
    EXPECT_EQ(accumulator.getStack().dims(), (HoloStack::Dimensions{0, 0, 0}));

    // A new set starts after clear, with a size of its own.
    accumulator.add(makeHologram(2, 5, 30));
    const HoloStack stack = accumulator.getStack();
    EXPECT_EQ(stack.dims(), (HoloStack::Dimensions{1, 2, 5}));
    EXPECT_EQ(stack.data()[0], 30);
    EXPECT_EQ(stack.annotations().bandpass().coordI().value(), 130.0);
}

TEST(HologramAccumulator, AHologramOfAnotherSizeIsRefusedAndLogged)
{
    HologramAccumulator accumulator;
    accumulator.add(makeHologram(4, 4, 1));
    struct Case
    {
        int rows;
        int cols;
        const char* text;
    };
    for (const Case c : {Case{4, 5, "4x5 in a set of 4x4"}, Case{5, 4, "5x4 in a set of 4x4"},
                         Case{2, 8, "2x8 in a set of 4x4"}, Case{0, 0, "0x0 in a set of 4x4"}}) {
        SCOPED_TRACE(c.text);
        zv::test::LogCapture log;
        accumulator.add(makeHologram(c.rows, c.cols, 9));
        EXPECT_TRUE(log.contains(c.text, spdlog::level::err));
        EXPECT_EQ(accumulator.size(), 1u);
    }
    // A hologram without pixels is no hologram at all.
    {
        HologramAccumulator empty;
        zv::test::LogCapture log;
        empty.add(Hologram({4, 4}, nullptr, zv::annotations::Hologram(zv::BandPass1024(1, 2, 3, "BandPass"), 0)));
        EXPECT_TRUE(log.contains("without pixels", spdlog::level::err));
        EXPECT_EQ(empty.size(), 0u);
    }
    accumulator.add(makeHologram(4, 4, 2));
    const HoloStack stack = accumulator.getStack();
    EXPECT_EQ(stack.dims(), (HoloStack::Dimensions{2, 4, 4}));
    EXPECT_EQ(stack.data()[16], 2);
}

class HologramSender : public QObject
{
    Q_OBJECT
signals:
    void hologram(const zv::framedata::Hologram& hologram);
};

TEST(HologramAccumulator, AddIsASlotFedByAQueuedSignalFromAnotherThread)
{
    zv::registerFrameStoreMetaTypes();
    // Qt's queue is invisible to the thread sanitizer: the owner's loop waits at a gate that the
    // test opens after emitting, so the deliveries follow a hand-over it sees.
    zv::test::ThreadCalls gate;
    zv::test::ServerThread owner;
    gate.moveToThread(owner.thread());
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    gate.post([opened] { opened.wait(); });
    auto* accumulator = new HologramAccumulator;
    accumulator->moveToThread(owner.thread());
    HologramSender sender;
    QObject::connect(&sender, &HologramSender::hologram, accumulator, &HologramAccumulator::add, Qt::QueuedConnection);
    for (int i = 0; i < 3; ++i)
        emit sender.hologram(makeHologram(2, 2, 10 * i));
    open.set_value();
    // Posted behind the three queued deliveries, so it runs after them on the owner's thread.
    const HoloStack stack = owner.run([accumulator] { return accumulator->getStack(); });
    EXPECT_EQ(stack.dims(), (HoloStack::Dimensions{3, 2, 2}));
    EXPECT_EQ(stack.data()[4], 10);
    EXPECT_EQ(stack.data()[8], 20);
    owner.run([accumulator] { delete accumulator; });
}

} // namespace

#include "HologramAccumulatorTest.moc"
