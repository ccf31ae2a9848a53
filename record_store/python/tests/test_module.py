"""RecordStorePy as a whole: what it defines and in which order, that it imports no sibling, and
that the classes of other modules convert once the script has imported them."""
import textwrap

import RecordStorePy
from zv_pytest import run_fresh

DEFINED = ["undefined_population_id", "CycleRange", "MetricInfo", "ProtocolInfo", "ProtocolType",
           "FluoChannelResponse", "Mask", "Colormap", "MetricEntry", "MetricValueEntry", "MetricDatabase",
           "StorageType", "RecordStore", "SegmentationStorage", "LocationInfoIteratorWrapper",
           "LocationInfoValueIterator", "LocationInfo", "MipEntryIteratorWrapper", "MipEntryValueIterator", "MipEntry",
           "FluoEntryIteratorWrapper", "FluoEntryValueIterator", "FluoEntry", "MaskEntry"]


def test_the_module_defines_its_names_in_order():
    names = [name for name in vars(RecordStorePy)
             if not name.startswith("__") and name not in ("redirect_stdout", "redirect_stderr")]
    assert names == DEFINED
    assert RecordStorePy.undefined_population_id == -1


def test_importing_loads_no_sibling_and_redirects_the_native_streams():
    result = run_fresh(textwrap.dedent("""
        import sys
        import RecordStorePy
        print([name for name in ("PropertiesPy", "DefinitionsPy", "FrameStorePy") if name in sys.modules])
        print(hasattr(RecordStorePy, "redirect_stdout"), hasattr(RecordStorePy, "redirect_stderr"))
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["[]", "True True"]


def test_locations_durations_and_frames_convert_once_their_modules_are_imported():
    # The records come from test support as the queries give them; the conversions of Location,
    # Duration and RIPlane are those of DefinitionsPy, PropertiesPy and FrameStorePy.
    result = run_fresh(textwrap.dedent("""
        import gc
        import RecordStorePy
        import _zv_testsupport

        info = _zv_testsupport.metric_info(12.5)
        mip = _zv_testsupport.mip_entry(2, 3)
        print(type(info).__name__, info.cycle, mip.location_id, mip.cycle, mip.std)
        for read in (lambda: info.location, lambda: info.elapsed, lambda: mip.image):
            try:
                read()
            except TypeError as error:
                print("TypeError:", str(error).splitlines()[0])
        import DefinitionsPy, FrameStorePy
        location = info.location
        print(type(location).__name__, location.numberWithinWell.value, info.elapsed.value)
        image = mip.image
        del info, mip
        gc.collect()
        print(location.numberWithinWell.value, type(image).__name__, image.shape, image.as_array().tolist())
        """))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "MetricInfo 5 4 6 0.25"
    assert lines[1:4] == ["TypeError: Unable to convert function return value to a Python type! The signature was"] * 3
    assert lines[4:] == ["Location 2 12.5", "2 RIPlane [2, 3] [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]"]
