"""RecordStorePy value types: cycle ranges, identifiers, protocol records, enumerations, colour
maps, metric records and the metric database."""
import json

import pytest

import LoggingPy
from RecordStorePy import (Colormap, CycleRange, FluoChannelResponse, FluoEntry, LocationInfo, MaskEntry,
                           MetricDatabase, MetricEntry, MetricInfo, MetricValueEntry, MipEntry, ProtocolInfo,
                           ProtocolType, StorageType)

UUID = "0f8fad5b-d9cb-469f-a165-70867728950e"


@pytest.fixture
def log_file(tmp_path):
    path = tmp_path / "records.log"
    LoggingPy.write_to_file(str(path))

    def text():
        LoggingPy.flush()
        return path.read_text(encoding="utf-8")

    return text


class Integral:
    def __int__(self):
        return 7


def test_a_range_lists_its_cycles_and_shows_its_text():
    cycles = CycleRange(0, 10, 5)
    assert cycles.list() == [0, 5, 10]
    assert repr(cycles) == "cycleRange=(0,10,5)"
    assert (cycles.first, cycles.last, cycles.stride) == (0, 10, 5)
    assert CycleRange(stride=1, last=3, first=2).list() == [2, 3]


def test_a_backward_range_lists_nothing_with_a_warning(log_file):
    assert CycleRange(5, 0, 1).list() == []
    lines = [line for line in log_file().splitlines() if "Invalid cycle range" in line]
    assert len(lines) == 1
    assert "[Storage" in lines[0] and "[warning]" in lines[0]
    assert lines[0].endswith("Invalid cycle range first: 5 last: 0 stride: 1 leading to 0 cycle")


def test_range_attributes_are_read_only_with_their_docstrings():
    docs = {"first": "First cycle taken into account (included).",
            "last": "Last cycle taken into account (included).",
            "stride": "Stride in between each cycle taken into account."}
    for name, doc in docs.items():
        prop = vars(CycleRange)[name]
        assert prop.fset is None
        assert prop.__doc__ == doc
    assert CycleRange.__doc__ == "Gives overview of the cycles taken into account."
    assert CycleRange.__init__.__doc__.splitlines()[0] == (
        "__init__(self: RecordStorePy.CycleRange, first: int, last: int, stride: int) -> None")
    assert CycleRange.list.__doc__.splitlines() == ["list(self: RecordStorePy.CycleRange) -> List[CycleId]", "",
                                                    "Returns the list of all cycles in increasing order"]


@pytest.mark.parametrize("given", [7, "7", 7.9, Integral(), " 7 ", True * 7])
def test_an_identifier_is_anything_int_accepts(given):
    entry = MetricValueEntry(given, given, given, given, 0.5)
    assert (entry.location_id, entry.cycle, entry.metric_id, entry.object_id) == (7, 7, 7, 7)
    assert type(entry.location_id) is int


@pytest.mark.parametrize("given", ["x", 2 ** 63, -2 ** 63 - 1, None, [7], "7.5"])
def test_an_identifier_without_a_64_bit_integer_form_does_not_match(given):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        MetricValueEntry(given, 1, 2, 3, 0.5)


def test_identifiers_reach_the_64_bit_limits():
    entry = MetricValueEntry(2 ** 63 - 1, 1, -2 ** 63, -1, -7.25)
    assert (entry.location_id, entry.metric_id, entry.object_id, entry.value) == (2 ** 63 - 1, -2 ** 63, -1, -7.25)


def test_a_cycle_outside_its_range_does_not_match():
    with pytest.raises(TypeError):
        MetricValueEntry(1, 2 ** 31, 2, 3, 0.5)
    assert MetricValueEntry(1, -1, 2, 3, 0.5).cycle == -1


def test_signatures_name_the_identifiers():
    assert MetricValueEntry.__init__.__doc__.splitlines()[0] == (
        "__init__(self: RecordStorePy.MetricValueEntry, arg0: LocationId, arg1: CycleId, arg2: MetricId, "
        "arg3: CellIndex, arg4: float) -> None")
    assert ProtocolInfo.__init__.__doc__.splitlines()[0] == (
        "__init__(self: RecordStorePy.ProtocolInfo, arg0: str, arg1: str, arg2: ProtocolVersion, "
        "arg3: ProtocolVersion, arg4: str, arg5: str, arg6: str, arg7: BuildNumber, "
        "arg8: RecordStorePy.ProtocolType) -> None")
    assert MetricEntry.__init__.__doc__.splitlines()[0] == (
        "__init__(self: RecordStorePy.MetricEntry, arg0: MetricId, arg1: str, arg2: str, arg3: str, arg4: str, "
        "arg5: str, arg6: str, arg7: str) -> None")
    assert MetricDatabase.load.__doc__.splitlines()[0] == "load(arg0: str) -> RecordStorePy.MetricDatabase"


def test_a_protocol_record_keeps_what_it_was_given():
    protocol = ProtocolInfo("{" + UUID.upper() + "}", "Cells", "3", 1.5, "group", "param", "value", 42,
                            ProtocolType.Fluo)
    assert protocol.uuid == UUID
    assert (protocol.name, protocol.version_major, protocol.version_minor) == ("Cells", 3, 1)
    assert (protocol.group_param_name, protocol.param_name, protocol.param_value) == ("group", "param", "value")
    assert protocol.build_number == 42
    assert protocol.protocol_type == ProtocolType.Fluo
    assert ProtocolInfo(UUID.replace("-", ""), "", 0, 0, "", "", "", 0, ProtocolType.MIP).uuid == UUID
    names = [name for name in vars(ProtocolInfo) if not name.startswith("_")]
    assert names == ["uuid", "name", "version_major", "version_minor", "group_param_name", "param_name",
                     "param_value", "build_number", "protocol_type"]
    assert ProtocolInfo.__doc__ == "Class representing what is saved in the database regarding a given protocol."


@pytest.mark.parametrize("text", ["invalid", UUID[:-1] + "g", UUID + "0", ""])
def test_a_uuid_text_that_does_not_parse_is_refused(text):
    with pytest.raises(RuntimeError, match="^invalid uuid string$"):
        ProtocolInfo(text, "", 0, 0, "", "", "", 0, ProtocolType.MIP)


def test_enumerations_are_scoped_with_the_library_values():
    assert ProtocolType.MIP != 0
    assert ProtocolType.MIP == ProtocolType.MIP
    assert ProtocolType.MIP != ProtocolType.Fluo
    assert [int(ProtocolType.MIP), int(ProtocolType.Fluo)] == [0, 1]
    assert ProtocolType.__doc__.splitlines()[0] == (
        "Protocol type to know if it requires certain actions (eg. Fluo protocols have a parent protocol to be run "
        "first).")
    responses = [FluoChannelResponse.Positive, FluoChannelResponse.Negative, FluoChannelResponse.Disregarded]
    assert [int(response) for response in responses] == [1, -1, 0]
    assert FluoChannelResponse.Positive != 1
    assert int(StorageType.Sqlite3) == 0 and StorageType.Sqlite3 != 0
    import RecordStorePy
    for member in ("MIP", "Fluo", "Positive", "Sqlite3"):
        assert not hasattr(RecordStorePy, member)


def test_colormap_constructors_are_tried_in_order():
    doc = Colormap.__init__.__doc__
    overloads = [line for line in doc.splitlines() if line[:2] in ("1.", "2.", "3.")]
    assert overloads == [
        "1. __init__(self: RecordStorePy.Colormap) -> None",
        "2. __init__(self: RecordStorePy.Colormap, colors: List[str], legends: List[str], type: str) -> None",
        "3. __init__(self: RecordStorePy.Colormap, colors: List[str]) -> None"]
    assert "Returns Colormap of type None with empty colors and legends." in doc
    assert "Colors and legends are vectors of strings and Type tells how to display." in doc
    assert Colormap.__doc__ == "Colormap used for display."
    Colormap()
    Colormap(["#ff0000", "#00ff00"], ["red", "green"], "Bullets")
    Colormap(colors=["#ff0000"], legends=[], type="Colorbar")
    Colormap(["#ff0000", "#00ff00"])
    assert [name for name in vars(Colormap) if not name.startswith("_")] == []


def test_a_colormap_refuses_legends_of_another_length():
    with pytest.raises(RuntimeError, match="^Length of colors - legends not matching: 2 != 1$"):
        Colormap(["#ff0000", "#00ff00"], ["red"], "Bullets")


def test_metric_records_and_their_docstrings():
    MetricEntry(3, "Volume", "µm³", "um3", "Mean volume", "", "Morphology", "Cell volume")
    assert [name for name in vars(MetricEntry) if not name.startswith("_")] == []
    assert MetricValueEntry.__doc__ == "Metric value for a given cycle and location."
    docs = {"location_id": "Location id of the related location.", "cycle": "Cycle id for this value.",
            "metric_id": "Metric id to retrieve other information in the database linked to this metric.",
            "object_id": "Object id to get per object values.",
            "value": "Value of this metric for these given parameters."}
    assert [name for name in vars(MetricValueEntry) if not name.startswith("_")] == list(docs)
    for name, doc in docs.items():
        assert vars(MetricValueEntry)[name].__doc__ == doc
        assert vars(MetricValueEntry)[name].fset is None


@pytest.mark.parametrize("cls, attributes", [
    (MetricInfo, {"location": None, "cycle": None, "elapsed": None}),
    (LocationInfo, {"location_id": None, "location": None}),
    (MipEntry, {"location_id": "ID of the related location", "cycle": "Cycle", "std": "Standard deviation considered.",
                "image": "Mip image as FrameData in 2D."}),
    (FluoEntry, {"channel_id": "Channel id corresponding to the fluo channel.",
                 "location_id": "ID of the related location", "cycle": "Cycle",
                 "std": "Standard deviation considered.", "image": "Fluo image saved in the database."}),
    (MaskEntry, {"id": "Mask id to retrieve the mask metadata if needed.",
                 "result_id": "Result id of the related analysis.",
                 "location_id": "Location id of the related location.", "cycle": "Cycle id for this mask.",
                 "image": "Mask image as array."}),
])
def test_query_records_have_read_only_attributes_and_no_constructor(cls, attributes):
    assert [name for name in vars(cls) if not name.startswith("_")] == list(attributes)
    for name, doc in attributes.items():
        prop = vars(cls)[name]
        assert prop.fset is None
        if doc is not None:
            assert prop.__doc__ == doc
    with pytest.raises(TypeError, match="No constructor defined!"):
        cls()


DOCS = {LocationInfo: "Pair of Location and Location id.", MipEntry: "MIP data, metadata and standard deviation.",
        FluoEntry: "Fluo data, metadata and standard deviation.", MaskEntry: "Mask data and metadata."}


@pytest.mark.parametrize("cls", list(DOCS))
def test_query_record_docstrings(cls):
    assert cls.__doc__ == DOCS[cls]


def metric(identifier, name):
    values = [identifier, "Morphology", "µm³", "um3", "Mean " + name, "", name, "Object feature"]
    return {"version": 2, "displayname": name,
            "value": [{"name": key, "value": value} for key, value in zip("abcdefgh", values)]}


def test_a_metric_database_loads_from_a_json_file(tmp_path):
    document = {"name": "metrics_database", "type": "group", "version": 5, "value": [
        {"name": "metrics", "value": [metric(7, "Volume"), metric(8, "Area")]},
        {"name": "version_minor", "value": 4}, {"name": "version", "value": 3}]}
    path = tmp_path / "metrics_db.json"
    path.write_text(json.dumps(document), encoding="utf-8")
    assert isinstance(MetricDatabase.load(str(path)), MetricDatabase)


def test_a_metric_database_that_cannot_be_read_is_refused(tmp_path):
    with pytest.raises(RuntimeError, match="File does not exist"):
        MetricDatabase.load(str(tmp_path / "missing.json"))
    path = tmp_path / "partial.json"
    path.write_text(json.dumps({"name": "metrics_database", "type": "group", "version": 5, "value": []}),
                    encoding="utf-8")
    with pytest.raises(RuntimeError, match="Cannot read metrics DB"):
        MetricDatabase.load(str(path))
    with pytest.raises(TypeError):
        MetricDatabase()
