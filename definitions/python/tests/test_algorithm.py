"""DefinitionsPy: the reconstruction records, their copy getters and views, the bundle of four
records and the projection and autofocus settings."""
import gc

import pytest

from DefinitionsPy import (AlgorithmSettings, setup_standard_folders, BandPass1024, CameraPixelSize, FourierFilter, HardwareAutofocusSettings,
                           HoloDimensions, MipSettings, ReconstructionData, ReconstructionSettings,
                           RegularizationSettings, TargetDimensions)
from PropertiesPy import (RI, Dim2DProperty, DistanceProperty, FloatProperty, IntProperty, RIProperty,
                          StringProperty, meters)


def reconstruction_data():
    return ReconstructionData(HoloDimensions(1024, 1024), FourierFilter(1.0, 2.0, 3.0), 0.5, RI(1.33), "Water", 40.0,
                              meters(5.3e-7), CameraPixelSize(meters(5.5e-6), meters(5.5e-6)),
                              BandPass1024(1.0, 2.0, 3.0))


def reconstruction_settings():
    return ReconstructionSettings(0.25, 10, TargetDimensions(200, 50, 100), meters(1e-6), 1, 0.1, 3.0, 0.2, 0.3, 0.4,
                                  Dim2DProperty(64, 64, "rytov_dimensions", "Rytov dimensions"))


def regularization_settings():
    return RegularizationSettings(True, RI(1.33), 0.01, 5, 20, 0.5, 1, 2, 0.3, 0.4, False)


def test_a_copy_getter_leaves_the_record_while_get_val_changes_it():
    data = reconstruction_data()
    magnification = data.magnification
    assert type(magnification) is FloatProperty
    magnification.value = 10.0
    assert data.magnification.value == 40.0
    view = data.get_val("magnification")
    view.value = 10.0
    assert data.magnification.value == 10.0
    assert data.magnification is not data.magnification


def test_the_copy_getters_have_the_child_classes():
    data = reconstruction_data()
    assert type(data.hologram_dimensions) is HoloDimensions
    assert type(data.fourier_filter) is FourierFilter
    assert data.fourier_filter_apod.value == 0.5
    assert type(data.wavelength) is DistanceProperty
    assert type(data.camera_pixel_size) is CameraPixelSize
    assert type(data.bandpass) is BandPass1024
    with pytest.raises(IndexError, match="nothing not found"):
        data.get_val("nothing")


def test_mounting_medium_name_and_index_are_written_through():
    data = reconstruction_data()
    data.mounting_medium_ri = 1.4
    data.mounting_medium_ri = 1.33
    read = data.mounting_medium_ri
    assert type(read) is RIProperty
    assert read.value.value == pytest.approx(1.33)
    data.mounting_medium_name = "PBS"
    assert type(data.mounting_medium_name) is StringProperty
    assert data.mounting_medium_name.value == "PBS"
    with pytest.raises(TypeError):
        data.mounting_medium_name = 3


def test_reconstruction_settings_hand_out_copies():
    settings = reconstruction_settings()
    target = settings.target_dims
    assert type(target) is TargetDimensions
    assert [target.x.value, target.y.value, target.z.value] == [200, 50, 100]
    target.x.value = 1
    assert settings.target_dims.x.value == 200
    assert type(settings.max_wrapped_pixels) is IntProperty and settings.max_wrapped_pixels.value == 10
    assert settings.voxel_depth.value.value == pytest.approx(1e-6)
    assert settings.min_unwrapped_holograms_in_set.value == 1
    assert [settings.low_fq_threshold.value, settings.outlier_mad_multiplicator.value, settings.fq_min_deviation.value,
            settings.res_min_deviation.value, settings.disc_min_deviation.value] == [0.1, 3.0, 0.2, 0.3, 0.4]
    assert settings.rytov_dimensions.x.value == 64
    assert settings.apodization.value == 0.25


def test_a_member_view_changes_the_bundle_and_outlives_its_owner():
    bundle = AlgorithmSettings(reconstruction_data=reconstruction_data(),
                               reconstruction_settings=reconstruction_settings(),
                               regularization_settings=regularization_settings(), mip_settings=MipSettings(1, 5))
    data = bundle.reconstructionData
    data.get_val("magnification").value = 20.0
    assert bundle.reconstructionData.magnification.value == 20.0
    mip = bundle.mipSettings
    del bundle
    gc.collect()
    assert data.magnification.value == 20.0
    assert mip.get_val("upper_bound").value == 5


def test_from_files_gives_a_new_bundle_each_call():
    # The library writes the default configuration into the configuration folder.
    setup_standard_folders(False)
    first = AlgorithmSettings.from_files()
    second = AlgorithmSettings.from_files()
    assert first is not second
    before = second.reconstructionData.magnification.value
    first.reconstructionData.get_val("magnification").value = before + 1
    assert AlgorithmSettings.from_files().reconstructionData.magnification.value == before
    assert second.reconstructionData.magnification.value == before


def test_hardware_autofocus_settings_take_a_distance():
    settings = HardwareAutofocusSettings(6, 3, meters(2e-7), 0.5, [1.0, 0.0])
    assert settings.get_val("min_stage_displacement").value.value == pytest.approx(2e-7)
    assert settings.get_val("nb_shots").value == 6
    with pytest.raises(TypeError):
        HardwareAutofocusSettings(6, 3, 0.2, 0.5, [1.0, 0.0])
    with pytest.raises(IndexError, match="missing not found"):
        settings.get_val("missing")
