/*
 * Loads mock images and a raw stack of holograms on first request and keeps them in process-wide
 * caches. Each cache is guarded by a LoadOnce, and a load that throws leaves it open for another
 * try. The files come from the folder that zvToolsArguments() names at that moment, so a path from
 * the command line must be parsed before the first request. getMipPath() loads nothing and only
 * builds a path under the test data root.
 */
#include "zvtools/TestData.h"

#include "zvtools/ZVToolsArguments.h"
#include "zvtools/Exception.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>

#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace zv::test_data {

namespace {

// Reported by holostackSize() until planes are loaded, and the count a loaded file is compared
// with.
constexpr std::uint64_t NOMINAL_STACK_SIZE = 30;
constexpr int HOLOGRAM_SIZE = 1024;
const char* const HOLOGRAM_FILE = "holos_flipped.raw";

// One-time load that a throwing loader leaves undone, so that the next request tries again.
// (std::call_once promises the same, but not every threading runtime keeps that promise.)
class LoadOnce
{
public:
    template <class Loader>
    void operator()(Loader&& load)
    {
        // The acquire pairs with the release store below: a thread that sees true here also sees
        // the loaded data, without taking the lock.
        if (m_done.load(std::memory_order_acquire))
            return;
        std::lock_guard lock(m_mutex);
        // Another thread may have finished the load while this one waited for the mutex.
        if (m_done.load(std::memory_order_relaxed))
            return;
        // Runs with the mutex held, so a loader must not request its own cache.
        load();
        m_done.store(true, std::memory_order_release);
    }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_done{false};
};

struct Cache
{
    LoadOnce loadOnce;
    PlaneData<unsigned char> plane;
};

struct HologramCache
{
    LoadOnce loadOnce;
    std::vector<PlaneData<unsigned char>> planes;
    // Readable while another thread is still loading.
    std::atomic<std::uint64_t> count{0};
};

struct FluoCache
{
    LoadOnce loadOnce;
    std::map<std::string, PlaneData<unsigned char>> planes;
};

Cache whiteLight;
Cache autofocus;
HologramCache holograms;
FluoCache fluo;

std::string badFile(const std::string& fileName)
{
    return "Bad file \"" + fileName + "\".";
}

boost::filesystem::path mockFile(const std::string& fileName)
{
    return zvToolsArguments().mockDataPath().value() / fileName;
}

PlaneData<unsigned char> readMockImage(const std::string& fileName, int width, int height)
{
    QImage image(qstringFromPath(mockFile(fileName)));
    // A file that cannot be decoded or has another size is refused, so the copy below can rely on
    // the dimensions.
    if (image.isNull() || image.width() != width || image.height() != height) {
        const std::string message = badFile(fileName);
        tools::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // A colour or deeper grey file is brought to 8-bit grey, so that a row is width bytes.
    if (image.format() != QImage::Format_Grayscale8)
        image = image.convertToFormat(QImage::Format_Grayscale8);

    // PlaneData takes the height first, the reverse of this function's parameters.
    PlaneData<unsigned char> plane(height, width);
    unsigned char* pixels = plane.data();
    // Copied row by row because QImage pads its scan lines to a multiple of four bytes, while the
    // plane is filled without gaps.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + static_cast<std::size_t>(y) * width, image.constScanLine(y),
                    static_cast<std::size_t>(width));
    return plane;
}

// A file that cannot be opened reads as zero bytes, which gives the warning and an empty vector,
// not an exception.
std::vector<PlaneData<unsigned char>> readMockHolograms(const std::string& fileName, int height, int width)
{
    std::ifstream file(mockFile(fileName).string(), std::ios::in | std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    const std::size_t planeSize = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    // The division drops an incomplete last plane: a file 30.5 planes long counts as 30.
    const std::size_t count = bytes.size() / planeSize;
    if (count != NOMINAL_STACK_SIZE)
        logger::getLogger("Tools")->warn("{}:{} Unexpected number of holograms! ({} vs {})", ZV_HERE, count,
                                         NOMINAL_STACK_SIZE);

    std::vector<PlaneData<unsigned char>> planes;
    planes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PlaneData<unsigned char> plane(height, width);
        std::memcpy(plane.data(), bytes.data() + i * planeSize, planeSize);
        planes.push_back(std::move(plane));
    }
    return planes;
}

// An empty stack counts as loaded too and is not read again. The planes are not written after the
// load, so the reference can be read without a lock.
const std::vector<PlaneData<unsigned char>>& loadedHolograms()
{
    holograms.loadOnce([] {
        holograms.planes = readMockHolograms(HOLOGRAM_FILE, HOLOGRAM_SIZE, HOLOGRAM_SIZE);
        holograms.count = holograms.planes.size();
    });
    return holograms.planes;
}

PlaneData<unsigned char> cachedImage(Cache& cache, const char* fileName, int width, int height)
{
    cache.loadOnce([&] { cache.plane = readMockImage(fileName, width, height); });
    return cache.plane;
}

} // namespace

std::vector<PlaneData<unsigned char>> getHolograms()
{
    return loadedHolograms();
}

// Picks planes at a fixed step. From 30 planes, a count of 10 has step 3 and takes 0, 3, up to 27;
// a count of 20 has step 1 and takes the first 20; a count of 40 wraps round to plane 0 after
// plane 29.
std::vector<PlaneData<unsigned char>> getHolograms(std::uint64_t count)
{
    const auto& cached = loadedHolograms();
    std::vector<PlaneData<unsigned char>> result;
    // Has to come before the division by count.
    if (count == 0)
        return result;
    const std::uint64_t available = cached.size();
    // Nothing to pick from: a missing or short file, already reported by the warning.
    if (available == 0) {
        const std::string message = badFile(HOLOGRAM_FILE);
        tools::logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }

    const std::uint64_t step = std::max<std::uint64_t>(available / count, 1);
    result.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i)
        result.push_back(cached[(i * step) % available]);
    return result;
}

void preloadHolograms()
{
    loadedHolograms();
}

std::uint64_t holostackSize()
{
    // Starts no load. Zero, before the first load or after an empty one, is answered with the
    // nominal size.
    const std::uint64_t count = holograms.count;
    return count == 0 ? NOMINAL_STACK_SIZE : count;
}

PlaneData<unsigned char> getWhiteLight()
{
    return cachedImage(whiteLight, "whiteLight.png", 1024, 1024);
}

PlaneData<unsigned char> getAutofocus()
{
    return cachedImage(autofocus, "autofocus.tiff", 1936, 1216);
}

PlaneData<unsigned char> getFluo(const std::string& channel)
{
    // The four channels load together, so one unreadable file makes a request for any of them
    // throw.
    fluo.loadOnce([] {
        static const std::pair<const char*, const char*> files[] = {
            {"DAPI", "fluoDAPI.png"}, {"GFP", "fluoGFP.png"}, {"OFP", "fluoFRD.png"}, {"RFP", "fluoRFP.png"}};
        for (const auto& [name, file] : files)
            fluo.planes[name] = readMockImage(file, 512, 512);
    });
    // A channel name not in the table makes at() throw std::out_of_range.
    return fluo.planes.at(channel);
}

boost::filesystem::path getMipPath(bool corrected)
{
    return testDataRoot() / (corrected ? "MipCorrected.tiff" : "MipNotCorrected.tiff");
}

} // namespace zv::test_data
