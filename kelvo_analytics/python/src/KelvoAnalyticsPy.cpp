// KelvoAnalyticsPy: a private analysis engine for Python scripts and the records that cross
// between it and a script (analysis groups, clusters with their representative images, installed
// protocols, stored segmentation results). Loading redirects the native streams, names the
// engine's signal types to Qt, imports the modules whose classes cross here, then registers the
// record classes (each a GroupProperty of PropertiesPy) and KelvoAnalytics. Preview images are
// QImage objects of ZvToolsPy, which the script imports itself.

#include "AnalyticsIdentifiers.h"
#include "KelvoAnalyticsWrapper.h"

#include <kelvo_analytics/AnalysisGroup.h>
#include <kelvo_analytics/ClusterInfo.h>
#include <kelvo_analytics/RepresentativeImage.h>
#include <kelvo_analytics/SegmentationResult.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>

#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/accessors/ZipAccessor.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/annotations/Annotations.h>
#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>

#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

#include <pybind11/stl.h>

#include <QImage>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

template <typename T>
using RecordClass = py::class_<T, zv::GroupProperty, std::shared_ptr<T>>;

} // namespace

PYBIND11_MODULE(KelvoAnalyticsPy, m)
{
    using namespace zv::kelvo_analytics;
    using zv::storage::detail::SegmentationResult;
    using zv::storage::detail::SegmentationResultList;
    using ClusterId = IKelvoAnalytics::ClusterId;
    using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;

    zv::python::redirectNativeStreams(m);
    zv::registerKelvoAnalyticsMetaTypes();
    zv::python::importModules(m, "RecordStorePy,InterpPy,StoragePy");

    RecordClass<AnalysisGroup>(m, "AnalysisGroup")
        .def(py::init([](int id, const std::string& areaName, const zv::LocationList& locations) {
            return std::make_shared<AnalysisGroup>(id, areaName, locations);
        }));
    RecordClass<AnalysisGroupList>(m, "AnalysisGroupList")
        .def(py::init([](const AnalysisGroup& group) { return std::make_shared<AnalysisGroupList>(group); }))
        .def(py::init(
            [](const std::vector<AnalysisGroup>& groups) { return std::make_shared<AnalysisGroupList>(groups); }));
    RecordClass<RepresentativeImage>(m, "RepresentativeImage");
    RecordClass<ClusterInfo::RepresentativeImageList>(m, "RepresentativeImageList");
    RecordClass<ClusterInfo>(m, "ClusterInfo")
        .def(py::init([](ClusterId id, const std::vector<std::pair<QImage, zv::annotations::Annotations>>& images,
                         std::size_t count) { return std::make_shared<ClusterInfo>(id, images, count); }));
    RecordClass<protocols::InstallInfo>(m, "Protocol")
        .def("full_version", [](const protocols::InstallInfo& self) { return self.fullVersion().toString("."); })
        .def("has_parent", [](const protocols::InstallInfo& self) { return self.parentProtocol().hasValue(); })
        // A method whose one parameter is the path: called through the class.
        .def("load_metadata_json", [](const std::string& path) {
            zv::storage::open_mode mode = zv::storage::READ_ONLY;
            const boost::filesystem::path file(path);
            zv::storage::ZipAccessor package(file, mode, nullptr);
            package.open(mode);
            auto record = std::make_shared<protocols::InstallInfo>(protocols::loadMetadataJson(package));
            record->path().setValue(file);
            return record;
        });
    RecordClass<protocols::InstallInfoList>(m, "ProtocolList");
    RecordClass<SegmentationResult>(m, "SegmentationResult");
    RecordClass<SegmentationResultList>(m, "SegmentationResultList");

    py::class_<KelvoAnalyticsWrapper>(m, "KelvoAnalytics")
        // The engine works on both while it lives: they stay alive as long as it does.
        .def(py::init<zv::storage::RecordStore&, zv::storage::OpenedFilesCoordinator&>(), py::keep_alive<1, 2>(),
             py::keep_alive<1, 3>())
        .def("install_application_module", &KelvoAnalyticsWrapper::installApplicationModule)
        .def("installed_protocols",
             [](const KelvoAnalyticsWrapper& self) {
                 return std::make_shared<protocols::InstallInfoList>(self.installedProtocols());
             })
        .def("segmentation_results",
             [](const KelvoAnalyticsWrapper& self) {
                 return std::make_shared<SegmentationResultList>(self.segmentationResults());
             })
        .def("select_protocol", &KelvoAnalyticsWrapper::selectProtocol)
        .def("prepare_segmentation", &KelvoAnalyticsWrapper::prepareSegmentation)
        .def("create_clusters", &KelvoAnalyticsWrapper::createClusters)
        .def("compute_initial_previews", &KelvoAnalyticsWrapper::computeInitialPreviews)
        .def("compute_preview", &KelvoAnalyticsWrapper::computePreview)
        .def("run_segmentation",
             [](KelvoAnalyticsWrapper& self, const std::string& name,
                const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& clusters,
                const std::optional<KelvoAnalyticsWrapper::Responses>& responses,
                const std::optional<KelvoAnalyticsWrapper::Thresholds>& thresholds) {
                 auto [finished, stored] = self.runSegmentation(name, clusters, responses, thresholds);
                 return py::make_tuple(finished, stored);
             })
        .def("load_result", &KelvoAnalyticsWrapper::loadResult)
        .def("load_metrics", &KelvoAnalyticsWrapper::loadMetrics)
        .def("load_metrics_per_well", &KelvoAnalyticsWrapper::loadMetricsPerWell);
}
