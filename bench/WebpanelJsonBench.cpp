// Property records to the page's JSON objects and back (the web channel's record form) against
// the tools library's jsoncpp writer and reader of the same trees, as text both ways: a
// 96-well acquisition set-up and a list of 50 clusters. The closing lines give own / peer.

#include <webpanel/QJsonSerializer.h>

#include <kelvo_analytics/ClusterInfo.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <framestore/annotations/RIVol.h>
#include <properties/ListProperty.h>
#include <zvtools/JsonSerializer.h>

#include <QImage>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using ClusterId = zv::kelvo_analytics::IKelvoAnalytics::ClusterId;

zv::AcquisitionSettings plateSettings()
{
    std::vector<zv::Location> locations;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 12; ++column)
            locations.emplace_back(
                zv::WellAddress(row, column, "well"),
                zv::Position(zv::Distance(1e-4 * column), zv::Distance(-1e-4 * row), zv::Distance(0)), 0, "location",
                "Location");
    return zv::AcquisitionSettings(zv::AcquisitionSettings::Seconds(60), 12, 0, "water", zv::RIType(1.333), false,
                                   "/data/plate", zv::LocationList(locations), zv::WellPlate(), true,
                                   zv::acquisition::ParametrizedAreaList());
}

zv::ListProperty<zv::kelvo_analytics::ClusterInfo> clusterList()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    const zv::annotations::RIVol volume(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1.5e-7), zv::Distance(1.5e-7), zv::Distance(2e-7)), 96, "water",
        zv::RIType(1.333), zv::RIType(1.30), zv::RIType(1.40), false, false, 95, 120.5, zv::annotations::Annotations());
    std::vector<zv::kelvo_analytics::ClusterInfo> clusters;
    for (int i = 0; i < 50; ++i)
        clusters.emplace_back(ClusterId(std::uint64_t(i)),
                              std::vector<std::pair<QImage, zv::annotations::Annotations>>(3, {image, volume}),
                              100 + i);
    return zv::ListProperty<zv::kelvo_analytics::ClusterInfo>(clusters, "cluster_list", "");
}

const zv::Property& tree(int which)
{
    static const zv::AcquisitionSettings settings = plateSettings();
    static const auto clusters = clusterList();
    return which == 0 ? static_cast<const zv::Property&>(settings) : clusters;
}

const char* treeName(int which)
{
    return which == 0 ? "96-well settings" : "50 clusters";
}

void BM_QJsonWrite(benchmark::State& state)
{
    const zv::Property& property = tree(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument(zv::webpanel::propertyToQJson(property)).toJson(QJsonDocument::Compact));
}
BENCHMARK(BM_QJsonWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_JsoncppWrite(benchmark::State& state)
{
    const zv::Property& property = tree(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::propertyToByteArray(property));
}
BENCHMARK(BM_JsoncppWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_QJsonRead(benchmark::State& state)
{
    const QByteArray text = zv::propertyToByteArray(tree(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::webpanel::propertyFromQJson(QJsonDocument::fromJson(text).object()));
}
BENCHMARK(BM_QJsonRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_JsoncppRead(benchmark::State& state)
{
    const QByteArray text = zv::propertyToByteArray(tree(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::byteArrayToProperty(text));
}
BENCHMARK(BM_JsoncppRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

/// The console report, then own / peer for each tree and direction.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (int which : {0, 1})
            for (const char* direction : {"Write", "Read"}) {
                const std::string suffix = "/" + std::to_string(which);
                const std::string own = std::string("BM_QJson") + direction + suffix;
                const std::string peer = std::string("BM_Jsoncpp") + direction + suffix;
                if (m_times.count(own) && m_times.count(peer))
                    std::printf("%s, %s: Qt JSON / jsoncpp = %.2f\n", treeName(which), direction,
                                m_times[own] / m_times[peer]);
            }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
