/*
 * Turns one byte string into calls on the legacy readers. The first byte picks a route: two routes
 * parse the rest in memory as an annotation table, the others write it to a file that is loaded
 * twice, through type detection and through a codec chosen here. Whatever loads is then read by
 * the same routine. The file name depends only on the route, so concurrent runs need separate
 * folders.
 */
#include "FuzzOne.h"

#include <volcodec/AnnotationIndex.h>
#include <volcodec/VBException.h>
#include <volcodec/VolumeBufferDeflate.h>
#include <volcodec/VolumeBufferMPEG1.h>
#include <volcodec/VolumeBufferMPEG1X.h>
#include <volcodec/VolumeBufferMPEG4.h>
#include <volcodec/VolumeBufferRawFloat.h>
#include <volcodec/VolumeBufferRawU16.h>

#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace volcodec::fuzz {
namespace {

// Frames larger than this are not decoded: their buffers alone would dominate a run.
constexpr long long MAX_FUZZ_VOXELS = 1 << 18;
constexpr int MAX_FUZZ_FRAMES = 4;

// AnnotErr_t is a plain enum thrown by value, so it needs its own handler; any other exception
// passes through to the caller.
template <class F>
void refusalsExpected(F&& action)
{
    try {
        action();
    } catch (const VBException&) {
    } catch (AnnotErr_t) {
    }
}

void readEverything(VolumeBufferFrameBased& buffer)
{
    const long long voxels = static_cast<long long>(buffer.dimX()) * buffer.dimY() * buffer.dimZ();
    // Left empty above the limit, which makes the loop skip get and minMax; 64 × 64 × 64 = 262144
    // voxels still fits.
    std::vector<float> out(voxels <= MAX_FUZZ_VOXELS ? static_cast<std::size_t>(voxels) : 0);
    const int frames = std::min(buffer.nFrames(), MAX_FUZZ_FRAMES);
    for (int f = 0; f < frames; ++f) {
        if (!out.empty()) {
            refusalsExpected([&] { buffer.get(f, out.data(), {}); });
            refusalsExpected([&] { buffer.get(f, out.data(), {0, 0, 0, 1, 1, 1}); });
            refusalsExpected([&] { buffer.minMax(f); });
        }
        // Wrapped separately so that a refused decode does not keep the holograms from being read.
        refusalsExpected([&] {
            unsigned char* holograms = nullptr;
            buffer.getHolograms(f, &holograms);
            delete[] holograms;
        });
    }
    refusalsExpected([&] { buffer.annotations().toXml(); });
}

std::unique_ptr<VolumeBufferFrameBased> codecFor(int selector)
{
    switch (selector) {
    case 1:
        return std::make_unique<VolumeBufferRawFloat>(4);
    case 2:
        return std::make_unique<VolumeBufferRawU16>(4);
    case 3:
        return std::make_unique<VolumeBufferMPEG1>(4);
    case 4:
        return std::make_unique<VolumeBufferMPEG1X>(4);
    case 5:
        return std::make_unique<VolumeBufferMPEG4>(4);
    default:
        return std::make_unique<VolumeBufferDeflate>(4);
    }
}

} // namespace

void fuzzOne(const std::uint8_t* data, std::size_t size, const std::filesystem::path& folder)
{
    if (size == 0)
        return;
    // A first byte of 14 gives 14 % 8 = 6: a VOL file, with the deflate codec for the direct load.
    const int selector = data[0] % 8;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (selector == 0) {
        std::istringstream stream(rest);
        AnnotationIndex index;
        refusalsExpected([&] { index.load(stream); });
        return;
    }
    if (selector == 7) {
        AnnotationIndex index;
        refusalsExpected([&] { index.fromXml(rest); });
        return;
    }
    static const std::array<const char*, 7> extensions{"", "VOF", "VOL", "VO1", "VO1X", "VO4", "VOL"};
    const auto path = folder / (std::string("input.") + extensions[static_cast<std::size_t>(selector)]);
    {
        // The inner scope closes the stream, so the bytes are on file before the loaders open it.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    }
    if (auto buffer = VolumeBufferFrameBased::smartLoad(path))
        readEverything(*buffer);
    auto direct = codecFor(selector);
    // Tells a completed load from a refused one, since the wrapper swallows the exception.
    bool loaded = false;
    refusalsExpected([&] {
        direct->loadFromFile(path);
        loaded = true;
    });
    if (loaded)
        readEverything(*direct);
}

} // namespace volcodec::fuzz
