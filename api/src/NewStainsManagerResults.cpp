// Stain regions from picked voxels, the voxel queries of the user interface, and what the
// manager does with the chain's outputs once the listener has brought them to its thread.

#include "api/NewStainsManager.h"

#include "StainManagerListener.h"
#include "api/LogAndThrow.h"

#include <logging/Logger.h>
#include <properties/Quantity.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <cstddef>

namespace zv {

// ---- regions and voxel queries ----

std::optional<framedata::RIGradVol> NewStainsManager::ri_grad_volume() const
{
    if (!m_frameProcessor) {
        return std::nullopt;
    }
    const boost::any output = m_frameProcessor->getOutput(m_riGradStep);
    if (const auto* volume = boost::any_cast<framedata::RIGradVol>(&output)) {
        return *volume;
    }
    return std::nullopt;
}

std::vector<std::pair<float, float>> NewStainsManager::riGradValues(const std::optional<framedata::RIGradVol>& volume,
                                                                    const QList<std::array<int, 3>>& voxels) const
{
    std::vector<std::pair<float, float>> values;
    if (!volume || !volume->data()) {
        return values;
    }
    const auto& dims = volume->dims();
    values.reserve(static_cast<std::size_t>(voxels.size()));
    for (const std::array<int, 3>& voxel : voxels) {
        // The views pick the voxels; one off the volume (a stale view, a thinner volume) is skipped.
        bool inside = true;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            inside = inside && voxel[axis] >= 0 && voxel[axis] < dims[axis];
        }
        if (!inside) {
            continue;
        }
        const std::size_t index = (static_cast<std::size_t>(voxel[0]) * static_cast<std::size_t>(dims[1])
                                   + static_cast<std::size_t>(voxel[1]))
                                      * static_cast<std::size_t>(dims[2])
                                  + static_cast<std::size_t>(voxel[2]);
        const float2& element = volume->data()[index];
        values.emplace_back(element.x, element.y);
    }
    return values;
}

StainRegion NewStainsManager::regionOf(const std::vector<std::pair<float, float>>& values)
{
    const float n = static_cast<float>(values.size());
    float sumRi = 0.0f;
    float sumGrad = 0.0f;
    for (const auto& [ri, grad] : values) {
        sumRi += ri;
        sumGrad += grad;
    }
    const float meanRi = sumRi / n;
    const float meanGrad = sumGrad / n;
    float squaresRi = 0.0f;
    float squaresGrad = 0.0f;
    for (const auto& [ri, grad] : values) {
        squaresRi += (ri - meanRi) * (ri - meanRi);
        squaresGrad += (grad - meanGrad) * (grad - meanGrad);
    }
    const float sdRi = std::sqrt(squaresRi / n);
    const float sdGrad = std::sqrt(squaresGrad / n);
    StainRegion region;
    region.indexMin = static_cast<double>(meanRi - 2.0f * sdRi);
    region.indexMax = static_cast<double>(meanRi + 2.0f * sdRi);
    region.gradNormMin = static_cast<double>(meanGrad - 2.0f * sdGrad);
    region.gradNormMax = static_cast<double>(meanGrad + 2.0f * sdGrad);
    return region;
}

std::optional<StainRegion> NewStainsManager::computeStainRegion(const QList<std::array<int, 3>>& voxels) const
{
    if (!canCreateStain()) {
        api::logAndThrow<LogicError>(ZV_HERE, "Cannot compute stain region when ri gradient hasn't done computing");
    }
    const std::vector<std::pair<float, float>> values = riGradValues(ri_grad_volume(), voxels);
    if (values.empty()) {
        return std::nullopt;
    }
    return regionOf(values);
}

void NewStainsManager::glowVoxels(QList<std::array<int, 3>> voxels)
{
    if (const std::optional<framedata::RIGradVol> volume = ri_grad_volume()) {
        emit sendGlowRIGradPoints(riGradValues(volume, voxels));
    }
}

void NewStainsManager::stainVoxels(QList<std::array<int, 3>> voxels)
{
    if (const std::optional<framedata::RIGradVol> volume = ri_grad_volume()) {
        emit sendStainRIGradPoints(riGradValues(volume, voxels));
    }
}

void NewStainsManager::requestRIGradPointForVoxel(std::array<int, 3> voxel)
{
    if (const std::optional<framedata::RIGradVol> volume = ri_grad_volume()) {
        const std::vector<std::pair<float, float>> values = riGradValues(volume, {voxel});
        if (!values.empty()) {
            emit sendRIGradPoint(values.front());
        }
    }
}

// ---- results of the chain ----

void NewStainsManager::on_ri_volume(const framedata::RIVol& volume)
{
    const auto& dims = volume.dims();
    expectSliceCount(dims[0]);
    const annotations::RIVol& record = volume.annotations();
    const auto& voxel = record.voxelSize();
    const annotations::VolumeAnnotations volumeRecord(
        annotations::VolumeAnnotations::VoxelSize(voxel.width().value(), voxel.height().value(), voxel.depth().value()),
        record.depth().value(), record.minRIValue().value(), record.maxRIValue().value(), m_riGradBounds.first,
        m_riGradBounds.second, record);
    const annotations::PlaneAnnotations planeRecord(volumeRecord, currentZ());
    m_chain->setStepParameter(m_compose2DStep, std::make_pair(std::array<int, 2>{dims[1], dims[2]}, planeRecord));
    const auto volumeParameter = std::make_pair(std::array<int, 3>{dims[0], dims[1], dims[2]}, volumeRecord);
    m_chain->setStepParameter(m_compose3DNoFluoStep, volumeParameter);
    m_chain->setStepParameter(m_compose3DWithFluoStep, volumeParameter);
}

void NewStainsManager::on_ri_grad_volume(const framedata::RIGradVol& volume)
{
    const annotations::RIGradVol& record = volume.annotations();
    m_riGradBounds = {static_cast<double>(record.minRIGradientValue().value()),
                      static_cast<double>(record.maxRIGradientValue().value())};
}

void NewStainsManager::on_stain_properties(const StainProperties& properties)
{
    const auto found = m_stains.find(properties.stainId);
    // The stain may have been deleted while its properties were computed.
    if (found == m_stains.end()) {
        return;
    }
    std::get<StainProperties>(found->second) = properties;
    emit stainPropertiesChanged(found->second);
}

bool NewStainsManager::annotate_plane(framedata::StainedRIPlane& plane) const
{
    annotations::PlaneAnnotations& record = plane.annotations();
    if (m_riChainDisabled) {
        record.voxelSize() = annotations::VolumeAnnotations::VoxelSize(Distance(1.0), Distance(1.0), Distance(1.0));
        record.z().setValue(0);
    } else {
        const boost::any output =
            m_frameProcessor ? m_frameProcessor->getOutput(&processing::Chain::sourceRiVol) : boost::any();
        const auto* volume = boost::any_cast<framedata::RIVol>(&output);
        if (!volume) {
            return false;
        }
        const auto& voxel = volume->annotations().voxelSize();
        record.voxelSize() = annotations::VolumeAnnotations::VoxelSize(voxel.width().value(), voxel.height().value(),
                                                                       voxel.depth().value());
        const bool done = m_frameProcessor->processingTypeWasDone(&processing::Chain::sourceRiVol);
        record.z().setValue(done ? m_currentSlice : -1);
    }
    record.minRIGradientValue().setValue(m_riGradBounds.first);
    record.maxRIGradientValue().setValue(m_riGradBounds.second);
    return true;
}

bool NewStainsManager::annotate_volume(framedata::StainedRIVol& stained) const
{
    const boost::any output =
        m_frameProcessor ? m_frameProcessor->getOutput(&processing::Chain::sourceRiVol) : boost::any();
    const auto* volume = boost::any_cast<framedata::RIVol>(&output);
    if (!volume) {
        // Without RI processing the fluorescence volume keeps the annotations it came with.
        return m_riChainDisabled;
    }
    annotations::VolumeAnnotations& record = stained.annotations();
    const annotations::RIVol& source = volume->annotations();
    const auto& voxel = source.voxelSize();
    record.voxelSize() =
        annotations::VolumeAnnotations::VoxelSize(voxel.width().value(), voxel.height().value(), voxel.depth().value());
    record.minRIValue().setValue(source.minRIValue().value());
    record.maxRIValue().setValue(source.maxRIValue().value());
    record.minRIGradientValue().setValue(m_riGradBounds.first);
    record.maxRIGradientValue().setValue(m_riGradBounds.second);
    return true;
}

} // namespace zv
