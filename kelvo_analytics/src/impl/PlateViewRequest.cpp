// The plate view: an image of the acquisition's plate coloured by one metric, drawn by the
// "PlateView" script of the application's resources in the interpreter the application embeds
// (started before the engine; this library only takes its lock). Runs on a pool thread.
//
// The script is loaded from the resources folder by its file path, under the module name the
// installation gives it, so that no same-named module found earlier on the interpreter's search
// path runs in its place. A cancel raises KeyboardInterrupt in the plate view's own Python thread
// state, never in the interpreter's main thread, where unrelated Python work of the application
// runs.

// Python's headers name a member "slots", one of Qt's keywords: they come before any Qt header.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#pragma pop_macro("slots")

#include "impl/KelvoAnalytics_P.h"
#include "metrics/MetricsManager.h"

#include <kelvo_analytics/LogAndThrow.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <zvtools/Exception.h>

#include <QObject>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace py = pybind11;

namespace zv::kelvo_analytics {

namespace {

/// The installation's name of the script's module.
constexpr const char* PLATE_VIEW_MODULE = "resources.scripts.PlateView";

boost::filesystem::path plateViewScript()
{
    return getResourcesPath() / "scripts" / "PlateView.py";
}

/// The interpreter's lock for the calling thread, with a Python thread state made for it when it
/// has none (a pool thread, the thread that emits cancel). Python's own call: it reads no state of
/// the binding library before it holds the lock.
class InterpreterLock
{
public:
    InterpreterLock() : m_state(PyGILState_Ensure()) {}
    ~InterpreterLock() { PyGILState_Release(m_state); }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

private:
    const PyGILState_STATE m_state;
};

/// The cancellation of one plate view, shared with its cancel listener, which may still run on the
/// emitting thread after the plate view has returned. Every use holds the interpreter's lock, which
/// orders the two threads.
class PlateViewInterrupt
{
public:
    /// On the plate view's thread.
    PlateViewInterrupt() : m_thread(PyThread_get_thread_ident()) {}

    bool requested() const { return m_requested; }

    /// On the thread that emits cancel: the first call interrupts the running Python code of the
    /// plate view, later ones do nothing. True for the first.
    bool request()
    {
        if (m_requested.exchange(true))
            return false;
        if (!m_finished)
            PyThreadState_SetAsyncExc(m_thread, PyExc_KeyboardInterrupt);
        return true;
    }

    /// On the plate view's thread, once its Python work is over: a cancel still on its way no
    /// longer interrupts, and one that came too late to be raised is dropped, so that it cannot
    /// strike later Python work of this thread.
    void finish()
    {
        m_finished = true;
        PyThreadState_SetAsyncExc(m_thread, nullptr);
    }

private:
    const unsigned long m_thread;
    std::atomic<bool> m_requested = false;
    std::atomic<bool> m_finished = false;
};

/// The script's module, executed from its file.
py::object loadPlateViewModule(const boost::filesystem::path& script)
{
    const py::module_ util = py::module_::import("importlib.util");
    const py::object spec = util.attr("spec_from_file_location")(PLATE_VIEW_MODULE, script.string());
    if (spec.is_none())
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Cannot load the plate view script " + script.string());
    py::object module = util.attr("module_from_spec")(spec);
    spec.attr("loader").attr("exec_module")(module);
    return module;
}

/// What the script drew: (width, height, Base64 text).
struct PlateImage
{
    int width = 0;
    int height = 0;
    QString base64;
};

/// Draws the values as display shows them, unless the plate view was cancelled first.
std::optional<PlateImage> drawPlate(const py::object& module, const WellPlate& plate, PerWellValues values,
                                    const PlateViewDisplay& display, const PlateViewInterrupt& interrupt)
{
    if (display.factor != 1.0) {
        for (auto& [well, series] : values.values) {
            for (double& value : series)
                value *= display.factor;
        }
    }
    const std::string& title = display.title.empty() ? values.metricName : display.title;
    const py::object view =
        module.attr("PlateView")(plate.columns().value(), plate.rows().value(), values.values, title);
    if (interrupt.requested())
        return std::nullopt;
    const py::tuple answer = view.attr("get_base64_image")();
    if (answer.size() != 3)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "The plate view script answered " + std::to_string(answer.size())
                                                   + " values instead of width, height and image");
    return PlateImage{answer[0].cast<int>(), answer[1].cast<int>(),
                      QString::fromStdString(answer[2].cast<std::string>())};
}

} // namespace

void KelvoAnalytics_P::computePlateView(storage::ResultId result, const std::string& metricName,
                                        const std::optional<storage::PopulationId>& filteringPopulation,
                                        const std::vector<WellAddress>& wells, storage::PopulationId sourcePopulation,
                                        const PlateViewDisplay& display)
{
    analyticsLog()->info(
        "{}:{} PlateView computation started. Result id: {}, metric: {}, source pop id: {}, filtering pop id: {}",
        ZV_HERE, result.value(), metricName, sourcePopulation.value(),
        filteringPopulation ? filteringPopulation->value() : std::int64_t(-1));
    bool success = false;
    PlateImage image;
    // A plate view that cannot start answers as any failure does: the page waits for an answer.
    if (!Py_IsInitialized()) {
        analyticsLog()->error("{}:{} Could not start the plate view: no Python interpreter is running", ZV_HERE);
        emit m_events.plateViewComputed(false, "Plateview computed.", 0, 0, QString());
        return;
    }
    {
        const InterpreterLock lock;
        const auto interrupt = std::make_shared<PlateViewInterrupt>();
        {
            py::object module;
            QObject context;
            std::optional<WellPlate> plate;
            try {
                module = loadPlateViewModule(plateViewScript());
                // The listener takes the lock before it reads anything the plate view made.
                QObject::connect(
                    &m_events, &KelvoAnalyticsEvents::cancel, &context,
                    [interrupt] {
                        bool first = false;
                        {
                            const InterpreterLock cancelLock;
                            first = interrupt->request();
                        }
                        if (first)
                            analyticsLog()->debug("{}:{} PlateView computation canceled.", ZV_HERE);
                    },
                    Qt::DirectConnection);
                {
                    const auto read = m_store.getCurrentSegmentation().readTransaction();
                    plate = read->getAcquisitionMetadata().settings.wellplate();
                }
            } catch (const std::exception& e) {
                analyticsLog()->error("{}:{} Could not start the plate view: {}", ZV_HERE, e.what());
            }

            if (plate) {
                const storage::PopulationId drawn = filteringPopulation ? *filteringPopulation : sourcePopulation;
                try {
                    std::optional<PlateImage> drawnImage;
                    const auto values =
                        m_metricsManager->getMetricPerWellValuesForLocation(result, drawn, wells, metricName);
                    if (values) {
                        drawnImage = drawPlate(module, *plate, *values, display, *interrupt);
                    } else if (filteringPopulation) {
                        analyticsLog()->info("{}:{} The metric values need to be filtered.", ZV_HERE);
                        const PerWellValues filtered = m_metricsManager->perWellFilteredValues(
                            result, metricName, sourcePopulation, wells, {*filteringPopulation});
                        if (!filtered.values.empty())
                            drawnImage = drawPlate(module, *plate, filtered, display, *interrupt);
                        else
                            analyticsLog()->error("{}:{} Filtered metrics per well computation failed.", ZV_HERE);
                    } else {
                        analyticsLog()->info(
                            "{}:{} No data available for result id: {}, metric {} and source pop id {}", ZV_HERE,
                            result.value(), metricName, sourcePopulation.value());
                    }
                    if (drawnImage) {
                        image = *drawnImage;
                        success = true;
                    }
                } catch (const std::exception& e) {
                    analyticsLog()->error("{}:{} Compute Plate view failed with error {}.", ZV_HERE, e.what());
                }
            }
            analyticsLog()->info("{}:{} PlateView computation finished with success {}", ZV_HERE, success);
            interrupt->finish();
            PyErr_Clear();
            emit m_events.plateViewComputed(success, "Plateview computed.", image.width, image.height, image.base64);
            // The context goes first (no cancel reaches this plate view any more), then the module.
        }
    }
}

} // namespace zv::kelvo_analytics
