"""DefinitionsPy: fluorescence parameters and their lists, acquisition settings, set-up metadata,
areas, the band-pass record and the registry of mounting media in the user settings."""
import datetime
import itertools

import pytest

from DefinitionsPy import (AcquisitionSettings, BandPass1024, FluoChannel, FluoParameters, FluoParametersList,
                           GridScan, LocationList, MountingMediumCatalogue, ParametrizedArea, ParametrizedAreaList,
                           SetupMetadata, WellAddress, WellPlate)
from PropertiesPy import RI, DateProperty, GroupProperty, Size2DProperty, meters, seconds
from zv_pytest import run_fresh

UNSET = 2147483647


def fluo(channel, gain=1):
    return FluoParameters(channel, 1, seconds(0.1), gain, 50)


def test_the_channels_have_the_library_values():
    assert [c.value for c in (FluoChannel.DAPI, FluoChannel.GFP, FluoChannel.OFP, FluoChannel.RFP)] == [0, 1, 2, 3]


def test_fluo_parameters_without_offset_or_name_have_the_defaults():
    parameters = FluoParameters(channel=FluoChannel.GFP, fire_each=2, exposure=seconds(0.5), gain=3, intensity=40)
    assert parameters.fluo_channel == FluoChannel.GFP
    # The binding passes an empty display name, for which the library shows the channel's name.
    assert parameters == FluoParameters(FluoChannel.GFP, 2, seconds(0.5), 3, 40, meters(0), "")
    assert parameters.display_name == "GFP"
    assert parameters.focus_ri_dz.value.value == 0.0
    named = FluoParameters(FluoChannel.GFP, 2, seconds(0.5), 3, 40, meters(2e-6), "Green")
    assert named.display_name == "Green"
    assert named.focus_ri_dz.value.value == pytest.approx(2e-6)
    assert FluoParameters(FluoChannel.GFP, 2, seconds(0.5), 3, 40, focus_dz=meters(0)) == parameters


def test_a_list_is_read_by_channel_and_index_and_hands_out_copies():
    green, red = fluo(FluoChannel.GFP, 1), fluo(FluoChannel.RFP, 2)
    listed = FluoParametersList([green, red])
    assert listed[FluoChannel.RFP] == red
    assert listed[0] == green
    assert [p.fluo_channel for p in listed] == [FluoChannel.GFP, FluoChannel.RFP]
    taken = listed[0]
    taken.gain.value = 9
    assert listed[0].gain.value == 1
    assert FluoParametersList(red)[0] == red
    assert len(FluoParametersList().value) == 0


def test_a_list_refuses_a_missing_channel_and_an_index_past_its_end():
    listed = FluoParametersList([fluo(FluoChannel.GFP)])
    with pytest.raises(IndexError, match="Channel not found."):
        listed[FluoChannel.DAPI]
    with pytest.raises(IndexError, match="invalid vector subscript"):
        listed[1]
    with pytest.raises(TypeError):
        listed[-1]


def first_overload():
    return dict(measurement_period=seconds(60), measurement_number=3, last_known_cycle=0,
                mounting_medium_name="Water", mounting_medium_ri=RI(1.333), force_calibration=False,
                save_path="/tmp/acquisition", locations=LocationList(), wellplate=WellPlate(), do_autofocus=True,
                areas=ParametrizedAreaList([area()]))


def area():
    return ParametrizedArea("Area", GridScan(), 1, FluoParametersList(), WellAddress("A1"), WellAddress("B2"))


def test_acquisition_settings_take_the_eleven_keywords_in_any_order():
    keywords = first_overload()
    reference = AcquisitionSettings(*keywords.values())
    assert reference.measurement_number.value == 3
    names = list(keywords)
    for order in itertools.islice(itertools.permutations(names), 0, 40000, 9973):
        assert AcquisitionSettings(**{name: keywords[name] for name in order}) == reference
    assert AcquisitionSettings(**dict(reversed(list(keywords.items())))) == reference


@pytest.mark.parametrize("changes,text", [
    ({"measurement_number": 0}, "Value 0 is not a number of measurements (at least 1, or -1 until stopped) for "
                                "property measurement_number"),
    ({"measurement_number": -3}, "Value -3 is not a number of measurements (at least 1, or -1 until stopped) for "
                                 "property measurement_number"),
    ({"mounting_medium_ri": RI(-1)}, "Value -1 is not the refractive index of a medium (a finite value of at least "
                                     "1) for property mounting_medium_ri"),
    ({"mounting_medium_ri": RI(float("nan"))}, "Value nan is not the refractive index of a medium (a finite value "
                                               "of at least 1) for property mounting_medium_ri"),
    ({"mounting_medium_ri": RI(0.5)}, "Value 0.5 is not the refractive index of a medium (a finite value of at "
                                      "least 1) for property mounting_medium_ri"),
    ({"measurement_period": seconds(-5)}, "Value -5 is not a measurement period (a finite number of seconds, at "
                                          "least 0) for property measurement_period"),
], ids=["no measurement", "negative count", "negative index", "nan", "below vacuum", "negative period"])
def test_settings_no_acquisition_can_have_are_refused_with_the_property_name(changes, text):
    with pytest.raises(RuntimeError) as error:
        AcquisitionSettings(**{**first_overload(), **changes})
    assert str(error.value) == text
    second = dict(measurement_period=seconds(60), measurement_number=3, last_known_cycle=0, ri_fire_each=1,
                  mounting_medium_name="Water", mounting_medium_ri=RI(1.333), force_calibration=False,
                  fluo_params=FluoParametersList(), save_path="/tmp/acquisition")
    with pytest.raises(RuntimeError) as error:
        AcquisitionSettings(**{**second, **changes})
    assert str(error.value) == text


def test_until_stopped_is_a_number_of_measurements():
    assert AcquisitionSettings(**{**first_overload(), "measurement_number": -1}).measurement_number.value == -1


def test_a_period_of_no_time_and_a_single_shot_without_period_are_taken():
    continuous = AcquisitionSettings(**{**first_overload(), "measurement_period": seconds(0), "measurement_number": 2})
    assert continuous.measurement_number.value == 2
    single = AcquisitionSettings(**{**first_overload(), "measurement_period": seconds(-1), "measurement_number": 1})
    assert single.measurement_number.value == 1


def test_the_second_overload_and_mixed_keywords():
    settings = AcquisitionSettings(measurement_period=seconds(60), measurement_number=3, last_known_cycle=0,
                                   ri_fire_each=1, mounting_medium_name="Water", mounting_medium_ri=RI(1.333),
                                   force_calibration=False, fluo_params=FluoParametersList([fluo(FluoChannel.GFP)]),
                                   save_path="/tmp/acquisition")
    assert type(settings) is AcquisitionSettings
    mixed = first_overload()
    del mixed["areas"]
    mixed["fluo_params"] = FluoParametersList()
    with pytest.raises(TypeError):
        AcquisitionSettings(**mixed)


def test_setup_metadata_builds_from_settings():
    settings = AcquisitionSettings(*first_overload().values())
    created = DateProperty(datetime.datetime(2024, 5, 6, 7, 8, 9), "creation_date", "Created")
    metadata = SetupMetadata(settings=settings, well_volume=100.0, gridscan_overlap=0.2, user_notes="notes",
                             creation_date=created, auto_extract_enabled=False)
    assert isinstance(metadata, GroupProperty)
    assert metadata.name == "setup_metadata"
    assert metadata.display_name == "SetupMetadata"


def test_areas_grid_scans_and_band_pass():
    offsets = [Size2DProperty(meters(0), meters(1e-4), "offset", "Offset")]
    assert len(GridScan(gridscan_offsets=offsets).value) == 1
    made = ParametrizedArea(area_name="A", gridscan=GridScan(), ri_fire_each=2, fluo_configuration=FluoParametersList(),
                            corner_min=WellAddress("A1"), corner_max=WellAddress("C3"))
    assert len(ParametrizedAreaList([made, made]).value) == 2
    assert len(ParametrizedAreaList().value) == 0
    band = BandPass1024(coord_i=1.0, coord_j=2.0, radius=3.0)
    assert band.display_name == "BandPass"
    assert band.name == "bandpass"


def test_mounting_media_live_in_the_user_settings():
    first, second = MountingMediumCatalogue(), MountingMediumCatalogue()
    assert second["Water"] == pytest.approx(1.33)
    # A registered name keeps its index: it is replaced by deleting it first.
    first["Water"] = 1.333
    assert second["Water"] == pytest.approx(1.33)
    del first["Water"]
    assert "Water" not in second.keys()
    first["Water"] = 1.333
    assert second["Water"] == pytest.approx(1.333)
    assert "Water" in second.keys()
    assert second.keys() == sorted(second.keys())
    assert len(second) == len(second.keys())
    del first["Water"]
    assert second["Water"] == 0.0
    del first["Water"]
    assert second["Never registered"] == 0.0


def test_a_registered_medium_is_read_by_the_next_process_of_the_same_user(tmp_path):
    env = {"XDG_CONFIG_HOME": tmp_path}
    write = run_fresh("import DefinitionsPy; DefinitionsPy.MountingMediumCatalogue()['Glycerol'] = 1.47", env)
    assert write.returncode == 0, write.stderr
    read = run_fresh("import DefinitionsPy; print(DefinitionsPy.MountingMediumCatalogue()['Glycerol'])", env)
    assert read.returncode == 0, read.stderr
    assert float(read.stdout) == pytest.approx(1.47)
    assert any("Glycerol" in path.read_text(errors="replace") for path in tmp_path.rglob("*") if path.is_file())
