/*
 * Checks what a ProcChain does with its replaceable body: calling it, missing it, swapping it and
 * passing arguments to it. A typed test takes each row type in AllChainRows through call, drop,
 * failed call and reinstall, and the later tests use single signatures for finer points. Each
 * chain is a TestChain, whose install and drop change the body from outside. Bodies report back
 * through shared counters, captured variables or the constants they return.
 */
#include "ChainRows.h"

#include <definitions/BandPass1024.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zv::test {
namespace {

using algochain::ProcChain;

template <class Row>
class ProcChainRowTest : public ::testing::Test
{
};

TYPED_TEST_SUITE(ProcChainRowTest, AllChainRows);

TYPED_TEST(ProcChainRowTest, DerivesConfiguresCallsAndResets)
{
    using Base = typename TypeParam::Chain;
    static_assert(CHAIN_ROW_COUNT == 64);
    // Two separate bodies, installed before and after the drop, add to this one count: 1 after the
    // first call, still 1 after the failed one, 2 at the end.
    auto calls = std::make_shared<int>(0);
    TestChain<Base> chain(countingBody<Base>(calls));
    EXPECT_FALSE(chain.isCuda());
    callWithDefaults<Base>(chain);
    EXPECT_EQ(*calls, 1);

    chain.drop();
    EXPECT_THROW(callWithDefaults<Base>(chain), LogicError);
    chain.drop();
    EXPECT_EQ(*calls, 1);

    chain.install(countingBody<Base>(calls));
    callWithDefaults<Base>(chain);
    EXPECT_EQ(*calls, 2);
}

/// Chains of row 5, float from float without a parameter, and of row 2, int from an int and a
/// vector.
using FloatChain = ProcChain<float, void, float>;
using IntChain = ProcChain<int, int, std::vector<int>>;

TEST(ProcChain, CallsTakeInputsOnlyWithoutParameterAndParameterOnlyWithoutInputs)
{
    // With void as the parameter type the call has no parameter slot at all, so a second float is
    // rejected at compile time.
    static_assert(std::is_invocable_r_v<float, const FloatChain&, float>);
    static_assert(!std::is_invocable_v<const FloatChain&, float, float>);
    using ParameterOnly = ProcChain<float*, const unsigned char*>;
    static_assert(std::is_invocable_r_v<float*, const ParameterOnly&, const unsigned char*>);
    static_assert(!std::is_invocable_v<const ParameterOnly&>);
    static_assert(!std::is_copy_constructible_v<FloatChain> && !std::is_move_constructible_v<FloatChain>);

    const TestChain<IntChain> chain([](int p, std::vector<int> v) { return p + static_cast<int>(v.size()); });
    EXPECT_EQ(chain(3, {1, 2}), 5);
}

TEST(ProcChain, UnconfiguredCallLogsOnceAndThrows)
{
    // Both routes to a chain without a body must behave alike: built from an empty Body, or built
    // with a real one that is then dropped.
    for (bool emptyBody : {false, true}) {
        SCOPED_TRACE(emptyBody);
        TestChain<FloatChain> chain(emptyBody ? FloatChain::Body() : FloatChain::Body([](float x) { return x; }));
        if (!emptyBody)
            chain.drop();
        LogCapture log;
        try {
            chain(1.0f);
            ADD_FAILURE() << "no exception";
        } catch (const LogicError& e) {
            EXPECT_EQ(std::string(e.what()), "Processing chain is not configured");
        }
        const auto lines = log.matching("[Algochain");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        EXPECT_NE(lines[0].text.find("\tProcChain:"), std::string::npos);
        EXPECT_TRUE(lines[0].text.ends_with(" Processing chain is not configured\r\n"));

        // Still configurable afterwards.
        chain.install([](float x) { return 2 * x; });
        EXPECT_EQ(chain(4.0f), 8.0f);
    }
}

TEST(ProcChain, NewBodyIsInPlaceBeforeTheOldOneGoes)
{
    TestChain<FloatChain> chain([](float) { return 1.0f; });
    float seenWhileOldBodyWentAway = 0;
    struct Witness
    {
        std::function<void()> onDestroy;
        ~Witness()
        {
            if (onDestroy)
                onDestroy();
        }
    };
    // The second body will own the witness, so destroying that body runs onDestroy, which calls
    // the chain while install is still at work. The returned constant tells which body answered: 3
    // means the new one was already stored. Releasing the old body first would break such a
    // reentrant call.
    auto witness = std::make_shared<Witness>();
    std::weak_ptr<Witness> watch = witness;
    chain.install([witness](float) { return 2.0f; });
    witness->onDestroy = [&] { seenWhileOldBodyWentAway = chain(0.0f); };
    witness.reset();
    // The chain must hold the last reference by now, or the install below would destroy no witness
    // and prove nothing.
    ASSERT_FALSE(watch.expired());

    chain.install([](float) { return 3.0f; });
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(seenWhileOldBodyWentAway, 3.0f);
}

TEST(ProcChain, BodyExceptionPassesAndTheBodyStays)
{
    int calls = 0;
    TestChain<IntChain> chain([&calls](int p, std::vector<int>) {
        ++calls;
        if (p < 0)
            throw std::invalid_argument("negative");
        return p;
    });
    LogCapture log;
    // The body counts before it throws, so a total of 2 shows that the same body ran again without
    // being reinstalled.
    EXPECT_THROW(chain(-1, {}), std::invalid_argument);
    EXPECT_EQ(chain(7, {}), 7);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(log.lines().empty());
}

TEST(ProcChain, ReferenceArgumentsArriveAsTheCallersObjects)
{
    // Rows 21 and 24: a stain and a colouring record by const reference.
    using StainChain = ProcChain<framedata::StainAlphaVol, const Stainwise&, framedata::RIGradVol>;
    // Comparing addresses reveals a copy made on the way to the body, which comparing values would
    // miss.
    const Stainwise* seenStain = nullptr;
    const TestChain<StainChain> stainChain([&](const Stainwise& s, framedata::RIGradVol) {
        seenStain = &s;
        return framedata::StainAlphaVol();
    });
    const Stainwise stain;
    stainChain(stain, framedata::RIGradVol());
    EXPECT_EQ(seenStain, &stain);

    using ColourChain = ProcChain<framedata::StainedRIVol, const algochain::parameters::RiToRgba&, framedata::RIVol>;
    const algochain::parameters::RiToRgba* seenRecord = nullptr;
    const TestChain<ColourChain> colourChain([&](const algochain::parameters::RiToRgba& r, framedata::RIVol) {
        seenRecord = &r;
        return framedata::StainedRIVol();
    });
    const algochain::parameters::RiToRgba record;
    colourChain(record, framedata::RIVol());
    EXPECT_EQ(seenRecord, &record);
}

TEST(ProcChain, FramesShareTheirElementsAndCloneTheirRecord)
{
    // Row 23: a hologram in, a stack out.
    using StackChain = ProcChain<framedata::HoloStack, int, framedata::Hologram>;
    // Two by three one-byte elements make 6; the 4 is the index read back through the cloned
    // record.
    const framedata::Hologram hologram({2, 3}, std::make_unique<unsigned char[]>(6),
                                       annotations::Hologram(BandPass1024(1, 2, 3, "BandPass"), 4));
    const unsigned char* seenData = nullptr;
    const annotations::Hologram* seenRecord = nullptr;
    int seenIndex = -1;
    // The frame parameter ends with the call, so its index is read inside the body. The saved
    // record pointer is later compared as an address, never dereferenced.
    const TestChain<StackChain> chain([&](int, framedata::Hologram h) {
        seenData = h.data();
        seenRecord = &h.annotations();
        seenIndex = h.annotations().index().value();
        return framedata::HoloStack();
    });
    chain(0, hologram);
    EXPECT_EQ(seenData, hologram.data());
    EXPECT_NE(seenRecord, &hologram.annotations());
    EXPECT_EQ(seenIndex, 4);
}

} // namespace
} // namespace zv::test
