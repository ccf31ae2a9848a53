/*
 * Runs eight threads at once, each sending its own float frame through typed TIFF, quantised TIFF
 * and raw and back, then handing the typed TIFF reader a text that is no TIFF. A worker makes no
 * gtest assertions: it returns a description of the first mismatch, or an empty string, and the
 * main thread checks these through the futures.
 */
#include <framestore/serialization/SerializeTiff.h>
#include <framestore/serialization/SerializerNBitsTiff.h>
#include <framestore/serialization/SerializerRaw.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace zv::framedata {
namespace {

// Each thread writes and reads its own frames and meets libtiff failures of its own: the
// messages must stay with the thread whose call failed.
TEST(ConcurrentSerialization, ThreadsSerializeIndependently)
{
    constexpr int threads = 8;
    std::vector<std::future<std::string>> results;
    for (int t = 0; t < threads; ++t) {
        // launch::async forces a real thread. A deferred task would run inside get(), one after
        // the other, and wait_for would report deferred instead of ready.
        results.push_back(std::async(std::launch::async, [t]() -> std::string {
            std::vector<float> frame(2 * 16 * 24);
            // The thread number sets the value range, so a frame mixed up between threads shows as
            // a difference: thread 1 holds 1000 to 1767, thread 2 starts at 2000.
            for (std::size_t i = 0; i < frame.size(); ++i)
                frame[i] = static_cast<float>(t * 1000 + static_cast<int>(i));
            for (int round = 0; round < 10; ++round) {
                const SerializeTiff<float, 3> tiff;
                auto [typed, typedDims] = tiff.unserialize(tiff.serialize(frame.data(), {2, 16, 24}));
                // unserialize returns a raw array that the caller must delete[]. Taking ownership
                // before the comparison frees it on the early return too.
                const std::unique_ptr<float[]> ownedTyped(typed);
                if (!std::equal(frame.begin(), frame.end(), ownedTyped.get()))
                    return "typed TIFF differs";

                const SerializeNBitsTiff<float, 3, 16, 0> nbits;
                auto [coded, codedDims] = nbits.unserialize(nbits.serialize(frame.data(), {2, 16, 24}));
                const std::unique_ptr<float[]> ownedCoded(coded);
                // For the quantised form just the extents and the last element, the largest of the
                // frame, are compared, not each element as for the other two formats.
                if (codedDims != typedDims || ownedCoded[frame.size() - 1] != frame.back())
                    return "quantised TIFF differs";

                const SerializerRaw<float, 3> raw;
                auto [plain, plainDims] = raw.unserialize(raw.serialize(frame.data(), {2, 16, 24}));
                const std::unique_ptr<float[]> ownedPlain(plain);
                if (!std::equal(frame.begin(), frame.end(), ownedPlain.get()))
                    return "raw differs";

                const std::string garbage = "not a tiff " + std::to_string(t);
                try {
                    tiff.unserialize(QByteArray::fromStdString(garbage));
                    return "garbage was read";
                } catch (const RuntimeError& error) {
                    if (std::string(error.what()).find("bad magic number") == std::string::npos)
                        return std::string("unexpected message: ") + error.what();
                }
            }
            return "";
        }));
    }
    for (auto& result : results) {
        ASSERT_EQ(result.wait_for(std::chrono::minutes(2)), std::future_status::ready);
        EXPECT_EQ(result.get(), "");
    }
}

} // namespace
} // namespace zv::framedata
