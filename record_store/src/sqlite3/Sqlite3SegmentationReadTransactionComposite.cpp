// Composite read operations: lookups of locations and measure points, fallbacks to a parent
// result, existence questions and the acquisition settings of a result.

#include "Sqlite3SegmentationReadTransaction.h"

#include <record_store/detail/RaiseError.h>

#include <logging/Logger.h>

namespace zv::storage {

namespace {

[[noreturn]] void notImplemented(int line)
{
    detail::raiseLogicError(logger::sourceName(__FILE__), line, "not implemented");
}

} // namespace

std::vector<MetricEntry> Sqlite3SegmentationReadTransaction::getResultMetrics(ResultId /*resultId*/,
                                                                              PopulationId /*populationId*/)
{
    notImplemented(__LINE__);
}

std::vector<std::pair<CellIndex, double>> Sqlite3SegmentationReadTransaction::getBioPopulationMetricValues(
    ResultId /*resultId*/, PopulationId /*bioPopulationId*/, PopulationId /*aiPopulationId*/, std::int64_t /*mipId*/,
    MetricId /*metricId*/)
{
    notImplemented(__LINE__);
}

AcquisitionSettings Sqlite3SegmentationReadTransaction::getAcquisitionSettingsForResult(ResultId /*resultId*/)
{
    notImplemented(__LINE__);
}

LocationId Sqlite3SegmentationReadTransaction::getLocationId(const Location& /*location*/)
{
    notImplemented(__LINE__);
}

std::vector<PopulationEntry> Sqlite3SegmentationReadTransaction::getPopulations(ResultId /*resultId*/,
                                                                                bool /*includeParent*/)
{
    notImplemented(__LINE__);
}

PopulationEntry Sqlite3SegmentationReadTransaction::getPopulation(ResultId /*resultId*/, PopulationId /*populationId*/,
                                                                  bool /*fallBackToParent*/)
{
    notImplemented(__LINE__);
}

bool Sqlite3SegmentationReadTransaction::hasFluoImage(const Location& /*location*/, CycleId /*cycle*/,
                                                      const FluoChannel& /*channel*/)
{
    notImplemented(__LINE__);
}

SegmentationQuery<FluoEntry> Sqlite3SegmentationReadTransaction::getAllFluos(const LocationList& /*locations*/,
                                                                             const CycleRange& /*cycles*/)
{
    notImplemented(__LINE__);
}

framedata::FluoImage Sqlite3SegmentationReadTransaction::getFluoImage(const Location& /*location*/, CycleId /*cycle*/,
                                                                      const FluoChannel& /*channel*/)
{
    notImplemented(__LINE__);
}

std::vector<framedata::FluoImage> Sqlite3SegmentationReadTransaction::getFluoImages(const Location& /*location*/,
                                                                                    CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

bool Sqlite3SegmentationReadTransaction::hasMip(const Location& /*location*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

std::int64_t Sqlite3SegmentationReadTransaction::getMipId(const Location& /*location*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

std::int64_t Sqlite3SegmentationReadTransaction::getMipIdByLocationId(LocationId /*locationId*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

SegmentationQuery<MipEntry> Sqlite3SegmentationReadTransaction::getAllMips(const LocationList& /*locations*/,
                                                                           const CycleRange& /*cycles*/)
{
    notImplemented(__LINE__);
}

std::optional<std::pair<framedata::RIPlane, double>> Sqlite3SegmentationReadTransaction::getMip(
    const Location& /*location*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

annotations::RIPlane Sqlite3SegmentationReadTransaction::getMipAnnotations(LocationId /*locationId*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

std::pair<QImage, annotations::Annotations> Sqlite3SegmentationReadTransaction::getMipPreview(
    const Location& /*location*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

bool Sqlite3SegmentationReadTransaction::hasMask(ResultId /*resultId*/, PopulationId /*populationId*/,
                                                 const Location& /*location*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

MaskEntry Sqlite3SegmentationReadTransaction::getMask(ResultId /*resultId*/, PopulationId /*populationId*/,
                                                      const Location& /*location*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

MaskEntry Sqlite3SegmentationReadTransaction::getSourceMask(ResultId /*resultId*/, PopulationId /*populationId*/,
                                                            const Location& /*location*/, CycleId /*cycle*/)
{
    notImplemented(__LINE__);
}

Colormap Sqlite3SegmentationReadTransaction::getColormap(PopulationId /*populationId*/, ResultId /*resultId*/)
{
    notImplemented(__LINE__);
}

} // namespace zv::storage
