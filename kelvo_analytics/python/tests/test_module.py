"""KelvoAnalyticsPy as a module: what it loads first, the classes it defines and their
constructors, the identifier conversions, and protocol records read from packages made from the
project's test protocol package."""
import json
import textwrap
import zipfile
from pathlib import Path

import pytest

import DefinitionsPy
import PropertiesPy
import KelvoAnalyticsPy as K
from zv_pytest import run_fresh

PACKAGE = Path(__file__).resolve().parents[2] / "tests" / "protocols" / "cellcount"
UUID = "6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10"

DEFINED = ["AnalysisGroup", "AnalysisGroupList", "RepresentativeImage", "RepresentativeImageList", "ClusterInfo",
           "Protocol", "ProtocolList", "SegmentationResult", "SegmentationResultList", "KelvoAnalytics"]
WITHOUT_CONSTRUCTOR = ["RepresentativeImage", "RepresentativeImageList", "Protocol", "ProtocolList",
                       "SegmentationResult", "SegmentationResultList"]
METHODS = ["install_application_module", "installed_protocols", "segmentation_results", "select_protocol",
           "prepare_segmentation", "create_clusters", "compute_initial_previews", "compute_preview",
           "run_segmentation", "load_result", "load_metrics", "load_metrics_per_well"]


def write_package(path, **metadata_changes):
    """The test package zipped at path, its metadata changed (a value of None removes the key)."""
    metadata = json.loads((PACKAGE / "metadata.json").read_text(encoding="utf-8"))
    for key, value in metadata_changes.items():
        if value is None:
            metadata.pop(key, None)
        else:
            metadata[key] = value
    with zipfile.ZipFile(path, "w") as archive:
        for file in sorted(PACKAGE.rglob("*")):
            if file.is_file() and file.name != "metadata.json":
                archive.write(file, file.relative_to(PACKAGE).as_posix())
        archive.writestr("metadata.json", json.dumps(metadata))
    return path


def test_the_module_defines_its_classes_in_order():
    names = [name for name in vars(K) if not name.startswith("__") and name not in ("redirect_stdout",
                                                                                     "redirect_stderr")]
    assert names == DEFINED
    methods = [name for name in vars(K.KelvoAnalytics) if not name.startswith("_")]
    assert methods == METHODS
    for name in DEFINED[:-1]:
        assert issubclass(getattr(K, name), PropertiesPy.GroupProperty), name
    assert not issubclass(K.KelvoAnalytics, PropertiesPy.Property)


def test_importing_loads_the_siblings_and_redirects_the_native_streams():
    result = run_fresh(textwrap.dedent("""
        import sys
        import KelvoAnalyticsPy
        print([name for name in ("RecordStorePy", "InterpPy", "StoragePy") if name in sys.modules],
              file=sys.__stdout__)
        print(hasattr(KelvoAnalyticsPy, "redirect_stdout"), hasattr(KelvoAnalyticsPy, "redirect_stderr"),
              file=sys.__stdout__)
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["['RecordStorePy', 'InterpPy', 'StoragePy']", "True True"]


@pytest.mark.parametrize("refused", ["RecordStorePy", "InterpPy", "StoragePy"])
def test_a_refused_sibling_fails_the_import_with_its_error_as_cause(refused):
    result = run_fresh(textwrap.dedent(f"""
        import sys

        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "{refused}":
                    raise ImportError("{refused} refused")
                return None

        refuse = Refuse()
        sys.meta_path.insert(0, refuse)
        try:
            import KelvoAnalyticsPy
        except ImportError as error:
            print("error:", error, file=sys.__stdout__)
            print("cause:", type(error.__cause__).__name__, error.__cause__, file=sys.__stdout__)
        print("loaded:", "KelvoAnalyticsPy" in sys.modules, file=sys.__stdout__)
        sys.meta_path.remove(refuse)
        import KelvoAnalyticsPy
        print("second:", KelvoAnalyticsPy.KelvoAnalytics.__name__, file=sys.__stdout__)
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["error: initialization failed", f"cause: ImportError {refused} refused",
                                          "loaded: False", "second: KelvoAnalytics"]


@pytest.mark.parametrize("name", WITHOUT_CONSTRUCTOR)
def test_classes_without_constructor_cannot_be_made(name):
    with pytest.raises(TypeError) as error:
        getattr(K, name)()
    assert str(error.value) == f"KelvoAnalyticsPy.{name}: No constructor defined!"


def locations(*numbers):
    return DefinitionsPy.LocationList([DefinitionsPy.Location(DefinitionsPy.WellAddress(2, 1), numberWithinWell=number)
                                       for number in numbers])


def test_analysis_group_lists_from_one_group_a_list_or_nothing():
    first = K.AnalysisGroup(3, "left", locations(0, 1))
    second = K.AnalysisGroup(4, "right", locations())
    assert first.name == "analysis_group"
    assert (first.id.value, first.area_name.value, len(first.locations)) == (3, "left", 2)
    cases = [(first, [3]), ([first, second], [3, 4]), ((first,), [3]), ([], [])]
    for given, ids in cases:
        groups = K.AnalysisGroupList(given)
        assert isinstance(groups, K.AnalysisGroupList)
        assert [group.id.value for group in groups.value] == ids, given
        assert all(isinstance(group, K.AnalysisGroup) for group in groups.value)


def test_a_cluster_record_without_representatives():
    cluster = K.ClusterInfo(5, [], 0)
    assert cluster.name == "cluster"
    assert (cluster.id.value, len(cluster.representativeImages), cluster.nbOfImages.value) == (5, 0, 0)
    assert isinstance(cluster.representativeImages, K.RepresentativeImageList)


@pytest.mark.parametrize("given,read", [(3.9, 3), ("7", 7), (7, 7), (True, 1), ("-0", 0)])
def test_cluster_ids_are_read_as_int_reads_them(given, read):
    assert K.ClusterInfo(given, [], 0).id.value == read


@pytest.mark.parametrize("given", ["x", 2 ** 63, -(2 ** 63) - 1, None, 1.5j, [1]])
def test_cluster_ids_int_refuses_fail_the_call(given):
    with pytest.raises(TypeError) as error:
        K.ClusterInfo(given, [], 0)
    assert "ClusterId" in str(error.value)


def test_the_identifier_names_show_in_the_signatures():
    assert K.KelvoAnalytics.compute_preview.__doc__.splitlines()[0] == (
        "compute_preview(self: KelvoAnalyticsPy.KelvoAnalytics, arg0: ClusterId, arg1: ClusterParameterIndex)"
        " -> InterpPy.Future")
    assert "arg0: ResultId" in K.KelvoAnalytics.load_metrics.__doc__
    assert "Dict[str, List[Tuple[DefinitionsPy.FluoChannel, FluoThreshold]]]" in \
        K.KelvoAnalytics.run_segmentation.__doc__


def test_load_metadata_json_reads_a_package_and_keeps_its_path(tmp_path):
    path = write_package(tmp_path / "cellcount.ka")
    protocol = K.Protocol.load_metadata_json(str(path))
    assert isinstance(protocol, K.Protocol)
    assert protocol.uuid.value == UUID
    assert protocol.path.value == str(path)
    assert protocol.full_version() == "1.0"
    assert protocol.has_parent() is False


@pytest.mark.parametrize("changes,version", [
    ({"api_version": 2, "protocol_version": 2, "protocol_version_major": None, "protocol_version_minor": None}, "2"),
    ({"api_version": 4, "protocol_version_major": 2, "protocol_version_minor": 1}, "2.1"),
])
def test_full_version_has_the_minor_number_only_when_there_is_one(tmp_path, changes, version):
    protocol = K.Protocol.load_metadata_json(str(write_package(tmp_path / "p.ka", **changes)))
    assert protocol.full_version() == version


def test_has_parent_tells_whether_a_parent_is_named(tmp_path):
    parent = {"name": "Cells", "uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "compatible_version_major": 1}
    protocol = K.Protocol.load_metadata_json(str(write_package(tmp_path / "child.ka", parent_protocol=parent)))
    assert protocol.has_parent() is True


def test_load_metadata_json_fails_on_what_is_no_package(tmp_path):
    text = tmp_path / "notes.ka"
    text.write_text("no zip here")
    without_metadata = tmp_path / "empty.ka"
    with zipfile.ZipFile(without_metadata, "w") as archive:
        archive.writestr("readme.txt", "nothing")
    for path in (text, without_metadata, tmp_path / "missing.ka"):
        with pytest.raises(RuntimeError):
            K.Protocol.load_metadata_json(str(path))


def test_load_metadata_json_called_on_an_instance_is_a_type_error(tmp_path):
    path = str(write_package(tmp_path / "cellcount.ka"))
    protocol = K.Protocol.load_metadata_json(path)
    with pytest.raises(TypeError):
        protocol.load_metadata_json(path)


def test_arguments_are_positional_only():
    with pytest.raises(TypeError):
        K.Protocol.load_metadata_json(path="x.ka")

