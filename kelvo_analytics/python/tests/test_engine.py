"""KelvoAnalytics on the real engine: an application module made at test time from the project's
test protocol package, a .xvol of two locations written by the storage library (test support),
its .seg made with RecordStorePy and prepared by the engine, the protocol's steps run as Python
processes. Where a case needs an emission order the engine cannot produce on demand, the test
emits the engine's own events from a worker thread; the protocol's steps can be held on a file
(KELVO_TEST_WAIT) so that the engine's answers come only once the test lets them. Each case runs
in a fresh interpreter with an application object and the evaluator, so futures can be waited for."""
import json
import textwrap
from pathlib import Path

import pytest

from zv_pytest import run_fresh

PACKAGE = Path(__file__).resolve().parents[2] / "tests" / "protocols" / "cellcount"

PRELUDE = """
import io, json, os, sys, time, zipfile
import _zv_testsupport as ts
import LoggingPy, PropertiesPy, DefinitionsPy, FrameStorePy, StoragePy, InterpPy, ZvToolsPy
import RecordStorePy as R
import KelvoAnalyticsPy as K

out = sys.__stdout__
def report(*values):
    print(*values, file=out, flush=True)

folder = os.environ["ZV_TEST_FOLDER"]
package = os.environ["ZV_TEST_PACKAGE"]
log_path = os.path.join(folder, "run.log")
LoggingPy.write_to_file(log_path)
def logged(text):
    LoggingPy.flush()
    with open(log_path, encoding="utf-8") as f:
        return [line for line in f if text in line]

# The .seg preparation writes the application configuration; modules go to the analytics folder.
os.makedirs(os.path.join(os.environ["XDG_DATA_HOME"], "Quorbel", "config"), exist_ok=True)
os.makedirs(os.path.join(ts.public_dir(), "analytics"), exist_ok=True)
ts.interp_initialise()
WAIT = PropertiesPy.seconds(120)
UUID = "6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10"
HOLD = os.path.join(folder, "release")
RGBA8888 = 17

def module_zip():
    # Without populations of its own, as the engine's full runs of this kind of protocol go.
    with open(os.path.join(package, "metadata.json"), encoding="utf-8") as f:
        metadata = json.load(f)
    metadata.pop("populations")
    bytes_ = io.BytesIO()
    with zipfile.ZipFile(bytes_, "w") as ka:
        for root, _, names in os.walk(package):
            for name in names:
                path = os.path.join(root, name)
                entry = os.path.relpath(path, package)
                if entry != "metadata.json":
                    ka.write(path, entry)
        ka.writestr("metadata.json", json.dumps(metadata))
    path = os.path.join(folder, "module.zip")
    with zipfile.ZipFile(path, "w") as module:
        module.writestr(UUID + "_1-0_cellcount.ka", bytes_.getvalue())
    return path

def ended(future):
    assert future.wait(WAIT), future
    return future

def opened(cycles=3, seg=True):
    xvol = os.path.join(folder, "exp.xvol")
    ts.make_xvol(xvol, cycles=cycles)
    files = StoragePy.OpenedFilesCoordinator()
    assert files.load(xvol)
    store = R.RecordStore(R.StorageType.Sqlite3)
    segmentation = store.open_segmentation(os.path.join(folder, "exp.seg")) if seg else None
    return files, store, segmentation

def selected(analytics):
    ended(analytics.install_application_module(module_zip()))
    protocol = analytics.installed_protocols()[0]
    ended(analytics.select_protocol(protocol, None))
    ended(analytics.prepare_segmentation())
    return protocol

def all_locations(segmentation):
    return DefinitionsPy.LocationList([info.location for info in segmentation.get_all_locations()])

def clustered(analytics, segmentation, cycles=3):
    # The clusters of the projections; the engine's first cluster is 0, its estimated parameter 1.
    return analytics.create_clusters(all_locations(segmentation), cycles, slice(None), "Threshold", "threshold", "1")

def hold_steps():
    os.environ["KELVO_TEST_WAIT"] = HOLD

def release_steps():
    with open(HOLD, "w") as f:
        f.write("go")

def image(width, height):
    return ts.image(width, height, RGBA8888)
"""


@pytest.fixture
def run(tmp_path):
    def go(body, env=None):
        environment = {"ZV_TEST_FOLDER": tmp_path, "ZV_TEST_PACKAGE": PACKAGE}
        environment.update(env or {})
        result = run_fresh(PRELUDE + textwrap.dedent(body), env=environment, timeout=280)
        assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-4000:]
        return result.stdout.splitlines()

    go.folder = tmp_path
    return go


def test_an_installed_module_is_listed_and_its_protocol_selected_as_json_text(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        installing = analytics.install_application_module(module_zip())
        report(ended(installing), installing.value())
        protocols = analytics.installed_protocols()
        report(type(protocols).__name__, len(protocols), type(protocols[0]).__name__, protocols[0].uuid.value)
        selecting = analytics.select_protocol(protocols[0], None)
        ended(selecting)
        text = selecting.value()
        report(selecting, type(text).__name__, json.loads(text)["protocol_uuid"])
        report(text == json.dumps(json.loads(text), indent=4, sort_keys=True) + "\\n")
        report(analytics.segmentation_results().__class__.__name__, len(analytics.segmentation_results()))
        """)
    assert lines == ["<Install AM: ready> None",
                     "ProtocolList 1 Protocol 6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10",
                     "<Selecting protocol: ready> str 6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10",
                     "True",
                     "SegmentationResultList 0"]


def test_a_module_that_cannot_be_installed_aborts_its_future_and_logs_why(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        installing = analytics.install_application_module(os.path.join(folder, "missing.zip"))
        report(ended(installing), len(logged("Cannot install AM")))
        """)
    assert lines == ["<Install AM: aborted> 1"]


@pytest.mark.parametrize("cycles,given,passed", [
    (10, "slice(None)", list(range(0, 10))),
    (10, "slice(-3, None)", [7, 8, 9]),
    (10, "slice(0, 20, 2)", [0, 2, 4, 6, 8]),
])
def test_create_clusters_resolves_its_slice_as_python_does(run, cycles, given, passed):
    # The clustering step is given the projections of the cycles the engine was asked for; it writes
    # back one cluster without representatives, so that its record can be built.
    clusters = run.folder / "clusters.json"
    clusters.write_text(json.dumps({
        "name": "clustering_info_list", "displayname": "Clustering Info List", "type": "group", "value": [
            {"name": "clustering_info", "displayname": "", "type": "group", "value": [
                {"name": "segmentation_group_parameter", "displayname": "", "type": "group", "value": [
                    {"name": "name", "displayname": "", "type": "string", "value": "threshold"},
                    {"name": "display_name", "displayname": "", "type": "string", "value": "Threshold"},
                    {"name": "values", "displayname": "Values", "type": "group",
                     "value": [{"name": "value", "displayname": "", "type": "string", "value": "1"}]},
                    {"name": "estimated", "displayname": "Estimated", "type": "group",
                     "value": [{"name": "value", "displayname": "", "type": "int", "value": 0}]}]},
                {"name": "images", "displayname": "Images", "type": "group", "value": []},
                {"name": "representatives", "displayname": "Representatives", "type": "group", "value": []},
                {"name": "outliers", "displayname": "Outliers", "type": "group", "value": []}]}]}))
    lines = run(f"""
        files, store, segmentation = opened(cycles={cycles})
        analytics = K.KelvoAnalytics(store, files)
        selected(analytics)
        # The engine's information lines show how often it started clustering.
        LoggingPy.load_levels_from_string("Analytics=2")
        # Neither a zero step nor a backward one reaches the engine.
        for refused in (slice(0, 5, 0), slice(None, None, -1), slice(5, 0, -2)):
            try:
                analytics.create_clusters(all_locations(segmentation), {cycles}, refused, "", "", "")
            except ValueError as error:
                report("ValueError", error)
        future = analytics.create_clusters(all_locations(segmentation), {cycles}, {given}, "Threshold",
                                           "threshold", "1")
        ended(future)
        infos, parameter = future.value()
        report(future, [type(info).__name__ for info in infos], [info.id.value for info in infos])
        report(isinstance(parameter, PropertiesPy.Property), type(parameter).__module__)
        with open(os.path.join(folder, "dump-data_preparation.json"), encoding="utf-8") as f:
            images = json.load(f)["input"]["images"]
        report(sorted({{int(os.path.basename(image["path"]).split("_")[0]) for image in images}}))
        report(len(logged("Clusters creation failed")), len(logged("Error while creating clusters info")))
        # One clustering step ran: the refused steps never reached the engine.
        report(len(logged("Clusters creation started")))
        """, env={"KELVO_TEST_CLUSTERS": clusters, "KELVO_TEST_DUMP": run.folder / "dump-{step}.json"})
    assert lines == ["ValueError slice step cannot be zero",
                     "ValueError slice step cannot be negative",
                     "ValueError slice step cannot be negative",
                     "<Creating clusters: ready> ['ClusterInfo'] [0]",
                     "True PropertiesPy",
                     str(passed),
                     "0 0",
                     "1"]


def test_a_refused_clustering_aborts_with_the_engines_message(run):
    # Without a selected protocol the engine refuses to cluster.
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        future = clustered(analytics, segmentation)
        report(ended(future), len(logged("Clusters creation failed : ")))
        """)
    assert lines == ["<Creating clusters: aborted> 1"]


def test_a_run_resolves_its_results_and_reads_them_back(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        selected(analytics)
        clusters = ended(clustered(analytics, segmentation))
        # Real clusters: each record shows its representatives with their refractive-index range.
        infos, _ = clusters.value()
        images = [image for info in infos for image in info.representativeImages.value]
        ranges = [{child.name: child.value for child in image.value} for image in images]
        report(clusters, len(images) > 0, all({"min_ri_value", "max_ri_value"} <= set(r) for r in ranges))
        preview = ended(analytics.compute_preview(0, 1))
        images = preview.value()
        report(preview, [type(i).__name__ for i in images], {ts.image_format(i) for i in images})
        initial = ended(analytics.compute_initial_previews([0]))
        previews = initial.value()
        report(initial, sorted(previews), [len(v) for v in previews.values()])
        finished, stored = analytics.run_segmentation("first", [(0, 1)], None, None)
        report(ended(stored), type(stored.value()).__name__)
        report(ended(finished), repr(finished.value()))
        result = stored.value()
        results = analytics.segmentation_results()
        record = {child.name: child.value for child in results[0].value}
        report(len(results), type(results[0]).__name__, record["result_id"] == result, record["name"])
        plate, locations, groups = analytics.load_result(result)
        stored_locations = [str(info.location) for info in segmentation.get_all_locations()]
        report(type(plate).__name__, {type(l).__name__ for l in locations},
               [str(l) for l in locations] == stored_locations)
        report(all(type(g).__name__ == "AnalysisGroup" for g in groups), len(groups) > 0)
        metrics = ended(analytics.load_metrics(result))
        report(metrics, type(json.loads(metrics.value())).__name__)
        per_well = ended(analytics.load_metrics_per_well(result))
        report(per_well, type(json.loads(per_well.value())).__name__, per_well.value().startswith("[\\n    "))
        report(len(logged("New result id " + str(result))))
        """)
    assert lines == ["<Creating clusters: ready> True True",
                     "<Computing preview for a group: ready> ['QImage'] {17}",
                     "<Computing initial previews: ready> [(0, 1)] [1]",
                     "<Storing results: ready> int",
                     "<Running segmentation: ready> ''",
                     "1 SegmentationResult True first",
                     "WellPlate {'Location'} True",
                     "True True",
                     "<Loading metric data: ready> list",
                     "<Loading metric data per well: ready> list True",
                     "1"]


def test_the_two_futures_of_a_run_resolve_independently(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        protocol = selected(analytics)
        ended(clustered(analytics, segmentation))
        # The run's own steps wait: its answers come from a worker thread, in either order.
        hold_steps()
        responses = [("Cells", [(DefinitionsPy.FluoChannel.GFP, R.FluoChannelResponse.Positive)])]
        thresholds = {"Cells": [(DefinitionsPy.FluoChannel.GFP, 3.9), (DefinitionsPy.FluoChannel.DAPI, "12")]}
        finished, stored = analytics.run_segmentation("held", [(0, 1)], responses, thresholds)
        ts.analytics_emit_segmentation_finished(analytics, True, "", 4, protocol)
        report(finished, repr(finished.value()), stored)
        ts.analytics_emit_results_stored(analytics, False, "no room", -1)
        report(finished, stored, len(logged("Storing results failed: no room")))
        again, kept = analytics.run_segmentation("again", [("0", 1.0)], None, None)
        ts.analytics_emit_results_stored(analytics, True, "", 12)
        report(again, kept, kept.value())
        ts.analytics_emit_segmentation_finished(analytics, True, "", 12, None)
        report(again, repr(again.value()), len(logged("New result id 12")))
        ts.analytics_emit_segmentation_finished(analytics, False, "stopped", -1, None)
        report(len(logged("Segmentation failed: stopped")))
        release_steps()
        del analytics
        """)
    assert lines == ["<Running segmentation: ready> '6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10' "
                     "<Storing results: in progress...>",
                     "<Running segmentation: ready> <Storing results: aborted> 1",
                     "<Running segmentation: in progress...> <Storing results: ready> 12",
                     "<Running segmentation: ready> '' 1",
                     "1"]


def test_without_a_segmentation_file_results_raise_and_load_result_gives_none_items(run):
    lines = run("""
        files, store, segmentation = opened(seg=False)
        analytics = K.KelvoAnalytics(store, files)
        try:
            analytics.segmentation_results()
        except RuntimeError as error:
            report("RuntimeError", error)
        report(analytics.load_result(1), len(logged("Couldn't retrieve the segmentation data")))
        report(analytics.load_result("2"), len(logged("Couldn't retrieve the segmentation data")))
        """)
    assert lines == ["RuntimeError No .seg file opened", "(None, None, None) 1", "(None, None, None) 2"]


def test_initial_previews_leave_out_a_failed_preview_and_end_ready(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        selected(analytics)
        ended(clustered(analytics, segmentation))
        hold_steps()
        future = analytics.compute_initial_previews([0])
        ts.analytics_emit_preview(analytics, True, "", 0, 1, [image(3, 2), image(1, 1)])
        ts.analytics_emit_preview(analytics, False, "no mask", 0, 2, [])
        ts.analytics_emit_preview(analytics, True, "", 4, 0, [ts.image(2, 2, 4)])
        report(future)
        ts.analytics_emit_initial_previews_finished(analytics, True, "")
        previews = future.value()
        report(future, sorted(previews), [img.shape for img in previews[(0, 1)]],
               {ts.image_format(img) for imgs in previews.values() for img in imgs})
        report(len(logged("Preview computation failed: no mask")))
        failed = analytics.compute_initial_previews([0])
        ts.analytics_emit_initial_previews_finished(analytics, False, "stopped")
        report(failed, len(logged("Couldn't compute initial previews: stopped")))
        release_steps()
        del analytics
        """)
    assert lines == ["<Computing initial previews: in progress...>",
                     "<Computing initial previews: ready> [(0, 1), (4, 0)] [[2, 3, 4], [1, 1, 4]] {17}",
                     "1",
                     "<Computing initial previews: aborted> 1"]


def test_initial_previews_whose_engine_call_throws_are_aborted_at_once(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = ts.analytics_refusing_previews(store, files)
        report(type(analytics).__name__)
        future = analytics.compute_initial_previews([0, 1])
        report(future, len(logged("Couldn't compute initial previews: initial previews refused")))
        """)
    assert lines == ["KelvoAnalytics", "<Computing initial previews: aborted> 1"]


def test_compute_preview_ignores_other_requests_previews(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        selected(analytics)
        ended(clustered(analytics, segmentation))
        hold_steps()
        future = analytics.compute_preview(0, 1)
        ts.analytics_emit_preview(analytics, True, "", 3, 1, [image(5, 5)])
        ts.analytics_emit_preview(analytics, False, "other", 0, 2, [])
        report(future)
        ts.analytics_emit_preview(analytics, True, "", 0, 1, [ts.image(3, 2, 4)])
        report(future, [(img.shape, ts.image_format(img), ts.pixel(img, 2, 1)) for img in future.value()])
        report(len(logged("Preview computation failed")))
        failing = analytics.compute_preview(1, 0)
        ts.analytics_emit_preview(analytics, False, "no mask", 1, 0, [])
        report(failing, len(logged("Preview computation failed: no mask")))
        release_steps()
        del analytics
        """)
    assert lines == ["<Computing preview for a group: in progress...>",
                     "<Computing preview for a group: ready> [([2, 3, 4], 17, (21, 12, 3, 255))]",
                     "0",
                     "<Computing preview for a group: aborted> 1"]


def test_a_second_call_leaves_the_first_future_in_progress_and_handlers_stay_connected(run):
    lines = run("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        selected(analytics)
        ended(clustered(analytics, segmentation))
        hold_steps()
        first = analytics.compute_preview(0, 1)
        second = analytics.compute_preview(0, 1)
        ts.analytics_emit_preview(analytics, True, "", 0, 1, [image(1, 1)])
        report(first, second, [img.shape for img in second.value()])
        # Still connected after resolving: a later answer runs the handler again on the same future.
        ts.analytics_emit_preview(analytics, True, "", 0, 1, [image(2, 1), image(1, 1)])
        report(first, second, [img.shape for img in second.value()])
        # The initial previews and a single preview share one handle: once a preview is asked, the
        # initial run's dictionary gets no more entries, and its future still ends on its own signal.
        initial = analytics.compute_initial_previews([0])
        ts.analytics_emit_preview(analytics, True, "", 0, 2, [image(1, 1)])
        single = analytics.compute_preview(0, 1)
        ts.analytics_emit_preview(analytics, True, "", 0, 1, [image(3, 3)])
        ts.analytics_emit_initial_previews_finished(analytics, True, "")
        report(single, initial, sorted(initial.value()))
        release_steps()
        del analytics
        """)
    assert lines == ["<Computing preview for a group: in progress...> <Computing preview for a group: ready> "
                     "[[1, 1, 4]]",
                     "<Computing preview for a group: in progress...> <Computing preview for a group: ready> "
                     "[[1, 2, 4], [1, 1, 4]]",
                     "<Computing preview for a group: ready> <Computing initial previews: ready> [(0, 2)]"]


# Each failure the engine tells, the program that meets it (it names the future), and the value
# the future ends aborted with: what failed, then the engine's message when it gives one. A value
# that ends with ": " is followed by a message of the engine's own, which the log holds too.
ENGINE_FAILURES = [
    ("a module that cannot be installed", """
        future = analytics.install_application_module(os.path.join(folder, "missing.zip"))
        """, "Cannot install the application module: "),
    ("clusters without a protocol", """
        future = clustered(analytics, segmentation)
        """, "Clusters creation failed"),
    ("initial previews that stopped", """
        selected(analytics)
        ended(clustered(analytics, segmentation))
        hold_steps()
        future = analytics.compute_initial_previews([0])
        ts.analytics_emit_initial_previews_finished(analytics, False, "stopped")
        """, "Couldn't compute initial previews: stopped"),
    ("a group's preview without a mask", """
        selected(analytics)
        ended(clustered(analytics, segmentation))
        hold_steps()
        future = analytics.compute_preview(0, 1)
        ts.analytics_emit_preview(analytics, False, "no mask", 0, 1, [])
        """, "Preview computation failed: no mask"),
    ("a segmentation that stopped", """
        protocol = selected(analytics)
        ended(clustered(analytics, segmentation))
        hold_steps()
        future, stored = analytics.run_segmentation("held", [(0, 1)], None, None)
        ts.analytics_emit_segmentation_finished(analytics, False, "stopped", -1, None)
        """, "Segmentation failed: stopped"),
    ("results that could not be stored", """
        protocol = selected(analytics)
        ended(clustered(analytics, segmentation))
        hold_steps()
        finished, future = analytics.run_segmentation("held", [(0, 1)], None, None)
        ts.analytics_emit_results_stored(analytics, False, "no room", -1)
        """, "Storing results failed: no room"),
]


@pytest.mark.parametrize("case, program, reason", ENGINE_FAILURES, ids=[row[0] for row in ENGINE_FAILURES])
def test_a_future_the_engine_ends_with_a_failure_holds_the_reason(run, case, program, reason):
    lines = run(textwrap.dedent("""
        files, store, segmentation = opened()
        analytics = K.KelvoAnalytics(store, files)
        """) + textwrap.dedent(program) + textwrap.dedent("""
        ended(future)
        report(repr(future))
        report(repr(future.value()))
        LoggingPy.flush()
        with open(log_path, encoding="utf-8") as f:
            report(repr(f.read()))
        release_steps()
        del analytics
        """))
    state, value, log = lines[0], eval(lines[1]), eval(lines[2])  # noqa: S307 (the texts' representations)
    assert state.endswith(": aborted>"), (state, value)
    assert isinstance(value, str), value
    if reason.endswith(": "):
        assert value.startswith(reason) and len(value) > len(reason), value
        assert value[len(reason):] in log
    else:
        assert value == reason
