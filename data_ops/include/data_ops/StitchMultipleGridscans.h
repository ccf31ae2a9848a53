#pragma once

// Every grid scan of an archive stitched into one image per location, channel and cycle, each
// handed with its target path ("<area>_well<..>_<content>_stitched.tiff" in the output folder) to
// a sequentializer: fluorescence tiles through addImage, refractive-index tiles through addFrame.
// Runs on the caller's thread; the tile reads run where request sends them and are only waited
// for. All reads of one grid are issued before the first is awaited; one grid's tiles are held
// at a time. When an exception leaves the walk, the reads already issued are waited for first.
//
// request(const ImageIdentifier&) -> QFuture<R> starts the read of one tile (and may throw, as
// the .seg updaters do when cancelled); convert(const R&) -> tile frame.

#include <data_ops/ISequentializer.h>
#include <data_ops/ImageOrders.h>
#include <data_ops/LogAndThrow.h>
#include <data_ops/StitchLinearBlending.h>

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/Position.h>
#include <foundation/FileUtils.h>
#include <framestore/FrameKinds.h>
#include <framestore/processing/FrameDataUtils.h>

#include <boost/filesystem/path.hpp>

#include <QFuture>

#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace zv::data_ops {

namespace detail {

template <class F>
struct FutureValue;
template <class T>
struct FutureValue<QFuture<T>>
{
    using type = T;
};

/// The grid overlap of the application configuration, read anew for every call.
inline double gridscanOverlap()
{
    return appConfig::AppConfig(getAppConfigPath()).gridscan.overlap;
}

/// Waits for every read it holds when it is emptied or destroyed: an exception leaving the walk
/// does not leave reads running on the archive's thread into freed tiles.
template <class R>
class Synchronizer
{
public:
    Synchronizer() = default;
    Synchronizer(const Synchronizer&) = delete;
    Synchronizer& operator=(const Synchronizer&) = delete;
    ~Synchronizer() { waitForFinished(); }

    void addFuture(const QFuture<R>& future) { m_futures.push_back(future); }
    void waitForFinished()
    {
        for (QFuture<R>& future : m_futures)
            future.waitForFinished();
    }
    const std::vector<QFuture<R>>& futures() const { return m_futures; }
    void clear()
    {
        waitForFinished();
        m_futures.clear();
    }

private:
    std::vector<QFuture<R>> m_futures;
};

} // namespace detail

template <class Request, class Convert>
void stitchMultipleGridscans(const GridTileSet& tiles, const acquisition::ParametrizedAreaList& areas,
                             const boost::filesystem::path& outputFolder, ISequentializer& sequentializer,
                             Request&& request, Convert&& convert)
{
    using Future = std::invoke_result_t<Request&, const ImageIdentifier&>;
    using Result = typename detail::FutureValue<std::decay_t<Future>>::type;
    using Tile = std::decay_t<std::invoke_result_t<Convert&, const Result&>>;
    static_assert(std::is_same_v<Tile, framedata::FluoImage> || std::is_same_v<Tile, framedata::RIPlane>);

    const double overlap = detail::gridscanOverlap();
    if (tiles.empty())
        return;
    createDir(outputFolder);

    constexpr int NO_WELL = std::numeric_limits<int>::max();
    Location currentLocation(WellAddress(NO_WELL, NO_WELL, ""), Position(), 0, "location", "Location");
    std::optional<FluoChannel> currentChannel;
    std::optional<acquisition::ParametrizedArea> currentArea;
    boost::filesystem::path target;
    detail::Synchronizer<Result> synchronizer;
    std::vector<Tile> converted;

    for (auto groupBegin = tiles.begin(); groupBegin != tiles.end();) {
        const ImageIdentifier& first = *groupBegin;
        auto groupEnd = std::next(groupBegin);
        std::size_t count = 1;
        while (groupEnd != tiles.end() && groupEnd->cycle == first.cycle
               && groupEnd->location.quickID() == first.location.quickID()
               && groupEnd->content.second == first.content.second) {
            ++groupEnd;
            ++count;
        }

        if (first.location != currentLocation || !currentChannel || first.content.second != *currentChannel) {
            currentLocation = first.location;
            currentChannel = first.content.second;
            const auto area = areas.areaForLocation(first.location);
            currentArea.reset();
            if (area != areas.end()) {
                currentArea = *area;
                const std::string name =
                    framedata::utils::makeUniqueNameForExport(first, currentArea->areaName().value(), false, true)
                    + "_stitched.tiff";
                target = outputFolder / boost::filesystem::path(name);
            }
        }

        if (!currentArea) {
            opsLog()->trace("{}:{} No area found for location {}", ZV_HERE, first.location.str());
        } else if (count == currentArea->gridscan().size()) {
            synchronizer.clear();
            for (auto tile = groupBegin; tile != groupEnd; ++tile)
                synchronizer.addFuture(request(*tile));
            synchronizer.waitForFinished();
            for (const auto& future : synchronizer.futures())
                converted.push_back(convert(future.result()));
            const Tile stitched = stitchLinearBlending(currentArea->gridscan(), converted, overlap);
            if constexpr (std::is_same_v<Tile, framedata::FluoImage>)
                sequentializer.addImage(stitched, target);
            else
                sequentializer.addFrame(stitched, target);
            converted.clear();
            synchronizer.clear();
        } else {
            opsLog()->error("{}:{} Expected {} gridscan images, found {} ({}, cycle {})", ZV_HERE,
                            currentArea->gridscan().size(), count, first.location.str(), first.cycle.value());
        }
        groupBegin = groupEnd;
    }
}

} // namespace zv::data_ops
