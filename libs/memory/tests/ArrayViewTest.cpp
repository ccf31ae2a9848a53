/*
 * Checks the array views and the owning array as a caller meets them: which types agree at compile
 * time, what a view reports about its buffer, and which shapes are refused. Views are built over
 * local vectors or scalars, and several results are read back through the read-only base as well
 * as the derived type. The tests for null or empty buffers share one helper that compares the
 * exception text.
 */
#include <memory/ManagedCPUArray.h>
#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace zv::memory {
namespace {

// Succeeds only when the callable throws a std::logic_error with exactly this text. The type alone
// would not do: std::length_error derives from std::logic_error, so a size overflow would be
// caught here too. An exception of another family escapes and fails the test.
template <typename F>
void expectEmptyArrayError(F&& make)
{
    try {
        make();
        FAIL() << "expected std::logic_error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Empty arrays are not supported");
    }
}

TEST(ArrayViewTest, TagValuesAndTemplateArgumentsAgree)
{
    static_assert(host == 0 && device == 1);
    static_assert(std::is_same_v<ConstArray<float, 2, 0>, ConstArray<float, 2, Tag::host>>);
    static_assert(std::is_same_v<ConstArray<float, 2>, ConstArray<float, 2, 0>>);
    static_assert(ConstArray<float, 2, 1>::tag == device);
    static_assert(ManagedCPUArray<float, 2>::tag == host);
    static_assert(std::is_abstract_v<ConstArray<float, 1>>);
    static_assert(std::is_base_of_v<ConstArray<float, 3, 1>, UnmanagedArray<float, 3, 1>>);
}

TEST(ArrayViewTest, UnmanagedArrayViewsTheCallersBuffer)
{
    std::vector<float> buffer(6);
    UnmanagedArray<float, 2> view({2, 3}, buffer.data());
    EXPECT_EQ(view.data(), buffer.data());
    EXPECT_EQ(view.count(), 6u);
    EXPECT_EQ(view.shape(), (std::array<std::size_t, 2>{2, 3}));
    EXPECT_EQ(view.dims(), view.shape());

    // With the last index fastest, element 4 of a 2 x 3 array is row 1, column 1 (1 * 3 + 1).
    view.data()[4] = 7.5f;
    EXPECT_EQ(buffer[4], 7.5f);

    const ConstArray<float, 2>& asConst = view;
    EXPECT_EQ(asConst.data(), buffer.data());
    EXPECT_EQ(asConst.count(), 6u);
}

TEST(ArrayViewTest, DeviceTaggedViewNeedsNoDeviceLayer)
{
    // The tag only labels the pointer; the view never dereferences it.
    std::vector<float> stand_in(8);
    UnmanagedArray<float, 1, device> view({8}, stand_in.data());
    const ConstArray<float, 1, 1>& base = view;
    EXPECT_EQ(base.count(), 8u);
}

TEST(ArrayViewTest, ViewsOverNullOrEmptyBuffersAreRefused)
{
    float value = 0;
    unsigned char byte = 0;
    expectEmptyArrayError([] { UnmanagedArray<float, 2>({2, 2}, nullptr); });
    // A valid pointer leaves the zero extent as the sole reason to refuse.
    expectEmptyArrayError([&] { UnmanagedArray<float, 2>({0, 2}, &value); });
    expectEmptyArrayError([&] { UnmanagedArray<float, 2, 1>({3, 0}, &value); });
    expectEmptyArrayError([] { UnmanagedConstArray<unsigned char, 2>({4, 4}, nullptr); });
    expectEmptyArrayError([&] { UnmanagedConstArray<unsigned char, 2>({0, 0}, &byte); });
    expectEmptyArrayError([] { ManagedCPUArray<unsigned short, 2>({0, 5}); });
    expectEmptyArrayError([] { ManagedCPUArray<unsigned short, 2>({5, 0}); });
}

TEST(ArrayViewTest, ShapesWhoseSizeOverflowAreRefused)
{
    // Half the range of size_t: times 4 the element count itself overflows, while in the
    // one-dimensional view below the count fits and only its size in bytes, 4 per float, does not.
    constexpr auto huge = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_THROW((ManagedCPUArray<float, 2>({huge, 4})), std::length_error);
    float value = 0;
    EXPECT_THROW((UnmanagedArray<float, 1>({huge}, &value)), std::length_error);
}

TEST(ArrayViewTest, UnmanagedConstArrayIsReadOnly)
{
    const std::vector<unsigned char> pixels{1, 2, 3, 4, 5, 6};
    UnmanagedConstArray<unsigned char, 2> view({3, 2}, pixels.data());
    const ConstArray<unsigned char, 2, 0>& base = view;
    EXPECT_EQ(base.data(), pixels.data());
    EXPECT_EQ(base.shape(), (std::array<std::size_t, 2>{3, 2}));
    EXPECT_EQ(base.count(), 6u);
}

TEST(ArrayViewTest, ManagedCPUArrayOwnsAZeroFilledBuffer)
{
    ManagedCPUArray<unsigned short, 2> mask({3, 4});
    EXPECT_EQ(mask.count(), 12u);
    EXPECT_EQ(mask.shape(), (std::array<std::size_t, 2>{3, 4}));
    ASSERT_NE(mask.data(), nullptr);
    for (std::size_t i = 0; i < mask.count(); ++i) {
        EXPECT_EQ(mask.data()[i], 0);
    }
}

TEST(ArrayViewTest, ManagedCPUArrayCopiesDeeplyAndMovesItsBuffer)
{
    ManagedCPUArray<int, 1> original({5});
    std::iota(original.data(), original.data() + 5, 10);

    ManagedCPUArray<int, 1> copy(original);
    EXPECT_NE(copy.data(), original.data());
    EXPECT_TRUE(std::equal(copy.data(), copy.data() + 5, original.data()));
    copy.data()[0] = -1;
    EXPECT_EQ(original.data()[0], 10);

    // Remembered before the move, because original.data() is null afterwards; finding it in moved
    // shows that the buffer changed owner without a copy.
    const int* buffer = original.data();
    ManagedCPUArray<int, 1> moved(std::move(original));
    EXPECT_EQ(moved.data(), buffer);
    EXPECT_EQ(moved.count(), 5u);
    EXPECT_EQ(original.count(), 0u); // NOLINT(bugprone-use-after-move): checks the documented moved-from state
    EXPECT_EQ(original.data(), nullptr);

    ManagedCPUArray<int, 1> assigned({1});
    assigned = copy;
    EXPECT_EQ(assigned.count(), 5u);
    EXPECT_EQ(assigned.data()[0], -1);
    EXPECT_NE(assigned.data(), copy.data());

    // The buffer filled with 10 to 14 changes owner a second time, so element 4 is 14; the -1 went
    // into the separate buffer of copy.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.data(), buffer);
    EXPECT_EQ(assigned.data()[4], 14);
}

} // namespace
} // namespace zv::memory
