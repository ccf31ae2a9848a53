"""The chains on small synthetic data, end to end on the GPU layer's host device: holograms to
Rytov fields to index volumes, their regularisation, the volume generator, the best-focus
search, the optical-path and calibration figures of one hologram, and the size checks of the
calls that hand the library a bare data pointer."""
import gc
import weakref

import numpy as np
import pytest

import ZvToolsPy
from AlgoChainPy import (CudaBackPropagate, CudaOPD3, CudaRegularize, CudaRytovMulti, FocusFinder, HologramToCalibData,
                         HologramToGPU, ResultCudaOPD3, ResultHologramToCalibData, VolumeGenerator,
                         VolumeGeneratorType)
from DefinitionsPy import CameraPixelSize
from FrameStorePy import HoloStack, ImagRIVol, RIVol, RytovField
from PropertiesPy import meters

import synthetic
from synthetic import DEPTH, FIELD, HOLO

WAVE_NUMBER = 2 * np.pi / synthetic.WAVELENGTH


def rytov_chain():
    return CudaRytovMulti(2, 1, HOLO, HOLO, FIELD, FIELD, 0.1, 0)


@pytest.fixture(scope="module")
def fields():
    return rytov_chain().apply(synthetic.holo_stack(3))


@pytest.fixture(scope="module")
def volumes(fields):
    return CudaBackPropagate(synthetic.reconstruction_settings(), synthetic.reconstruction_data()).apply(fields)


def byte_plane(array):
    plane = ZvToolsPy.PlaneDataUchar(list(array.shape))
    np.asarray(plane)[...] = array
    return plane


def test_a_hologram_stack_gives_one_rytov_field_per_hologram(fields):
    assert isinstance(fields, list) and len(fields) == 3
    for field in fields:
        assert type(field) is RytovField
        assert field.shape == [FIELD, FIELD]
        assert np.isfinite(field.as_array()).all()
    # The phase of the object grows from hologram to hologram, on a background fitted to the
    # medium's: the phase around the bump is none.
    peaks = [float(np.abs(field.as_array().imag).max()) for field in fields]
    assert peaks == sorted(peaks) and peaks[0] > 0.1
    for field in fields:
        phase = field.as_array().imag
        assert abs(float(np.median(phase))) < 0.05 * float(phase.max()), float(np.median(phase))


def test_a_stack_of_another_hologram_size_is_refused_and_the_chain_stays_usable():
    chain = rytov_chain()
    small = synthetic.hologram(rows=64, columns=64)
    with pytest.raises(RuntimeError):
        chain.apply(HoloStack(small[None, :, :], synthetic.bandpass()))
    assert len(chain.apply(synthetic.holo_stack(1))) == 1


def test_back_propagation_gives_the_index_volume_pair(fields, volumes):
    real, imaginary = volumes
    assert type(real) is RIVol and type(imaginary) is ImagRIVol
    assert real.shape == imaginary.shape == [DEPTH, FIELD, FIELD]
    record = real.annotations
    assert record.unwrapped_hologram_count.value == 3
    assert record.mounting_medium_ri.value.value == pytest.approx(1.33)
    values = np.asarray(real)
    assert np.isfinite(values).all()
    # These fields are of a straight illumination, whose samples the sum weighs nothing: the volume
    # holds their mean index only, what their mean phase gives over the grid's depth (the bump
    # advances the wave, a lower index than the medium's; a piston fitted to the bump itself once
    # lifted the whole over the medium).
    depth = DEPTH * 1e-7
    contrast = -np.mean([field.as_array().imag.mean() for field in fields]) / (WAVE_NUMBER * depth)
    assert contrast < -0.002
    assert np.median(values) == pytest.approx(1.33 + contrast, abs=0.05 * abs(contrast))
    assert np.ptp(values) < 0.01 * abs(contrast)


def test_back_propagation_refuses_an_empty_list_and_fields_of_another_size(fields, volumes):
    chain = CudaBackPropagate(synthetic.reconstruction_settings(), synthetic.reconstruction_data())
    with pytest.raises(RuntimeError, match="^List of holograms is empty$"):
        chain.apply([])
    small = np.zeros((FIELD // 2, FIELD // 2), np.dtype([("x", np.float32), ("y", np.float32)]))
    with pytest.raises(RuntimeError):
        chain.apply([*fields, RytovField(small, 0.0, 0.0, 1.0, 0.1, 0.0, 0, 0.5, 0)])
    with pytest.raises(TypeError, match="incompatible function arguments"):
        chain.apply([fields[0], volumes[0]])
    np.testing.assert_array_equal(np.asarray(chain.apply(fields)[0]), np.asarray(volumes[0]))


def regularize_chain(medium, iterations=0):
    return CudaRegularize([DEPTH, FIELD, FIELD], 12.0, synthetic.WAVELENGTH, medium, 1e-6, 0, iterations, 128.0, -16,
                          10, 0.125, 0.125, False)


def test_regularisation_of_the_reconstructed_pair(volumes):
    real, imaginary = regularize_chain(1.33, iterations=3).apply(*volumes)
    assert type(real) is RIVol and type(imaginary) is ImagRIVol
    assert real.shape == imaginary.shape == [DEPTH, FIELD, FIELD]
    assert np.isfinite(np.asarray(real)).all() and np.isfinite(np.asarray(imaginary)).all()
    assert not np.array_equal(np.asarray(real), np.asarray(volumes[0]))
    assert real.annotations.unwrapped_hologram_count.value == 3


@pytest.mark.parametrize("volume_medium, chain_medium", [(1.33, 1.33), (1.40, 1.33), (1.33, 1.50), (1.36, 1.0)])
def test_regularisation_takes_the_medium_of_the_first_volume(volume_medium, chain_medium):
    # Without iterations the chain subtracts the medium it is given and adds back its own.
    shape = (FIELD, FIELD, DEPTH)
    real = synthetic.ri_volume(synthetic.cube(shape, 1.33, 1.36), RIVol, volume_medium)
    imaginary = synthetic.ri_volume(synthetic.cube(shape, 0.0, 0.01), ImagRIVol, 1.9)
    out_real, out_imaginary = regularize_chain(chain_medium).apply(real, imaginary)
    expected = np.asarray(real) - np.float32(volume_medium) + np.float32(chain_medium)
    np.testing.assert_allclose(np.asarray(out_real), expected, atol=1e-6)
    np.testing.assert_array_equal(np.asarray(out_imaginary), np.asarray(imaginary))


def test_regularisation_refuses_volumes_of_other_dimensions():
    chain = regularize_chain(1.33)
    shape = (FIELD, FIELD, DEPTH // 2)
    with pytest.raises(RuntimeError, match="Volume dimensions do not match with expected dimensions"):
        chain.apply(synthetic.ri_volume(synthetic.cube(shape, 1.33, 1.36)),
                    synthetic.ri_volume(synthetic.cube(shape, 0.0, 0.01), ImagRIVol))


def test_the_volume_generator_reconstructs_as_the_chains_do(fields, volumes):
    generator = VolumeGenerator(synthetic.algorithm_settings(), 1)
    before = generator.result
    assert isinstance(before, tuple) and [frame.shape for frame in before] == [[0, 0, 0], [0, 0, 0]]
    generator.enable_digital_refocus(False)
    assert generator.run(synthetic.holo_stack(3)) is None
    real, imaginary = generator.result
    assert type(real) is RIVol and type(imaginary) is ImagRIVol
    np.testing.assert_array_equal(np.asarray(real), np.asarray(volumes[0]))
    np.testing.assert_array_equal(np.asarray(imaginary), np.asarray(volumes[1]))
    # Each read is a new pair of frames.
    assert generator.result[0] is not real


def textured_volume(depth, sharp):
    """An index volume [x, y, z] of the medium with a sinusoid of five periods in one slice."""
    data = np.full((FIELD, FIELD, depth), 1.33, np.float32)
    data[:, :, sharp] += (0.01 * np.sin(2 * np.pi * 5 * np.arange(FIELD) / FIELD))[:, None]
    return synthetic.ri_volume(data)


@pytest.mark.parametrize("kind", [VolumeGeneratorType.CPU, VolumeGeneratorType.GPU])
@pytest.mark.parametrize("depth, sharp", [(8, 6), (8, 1), (7, 3)])
def test_the_focus_finder_finds_the_sharp_slice(kind, depth, sharp):
    # The library tells the slice as its offset from the middle one.
    finder = FocusFinder(kind, [depth, FIELD, FIELD], 5e-4)
    assert finder.apply(textured_volume(depth, sharp)) == sharp - depth // 2


@pytest.mark.parametrize("kind", [VolumeGeneratorType.CPU, VolumeGeneratorType.GPU])
@pytest.mark.parametrize("shape, text", [((FIELD, FIELD, 4), "64x64x4"), ((FIELD, FIELD // 2, DEPTH), "64x32x8"),
                                         ((FIELD // 2, FIELD, DEPTH), "32x64x8")])
def test_a_volume_of_other_dimensions_is_refused_and_the_finder_stays_usable(kind, shape, text):
    finder = FocusFinder(kind, [DEPTH, FIELD, FIELD], 5e-4)
    with pytest.raises(ValueError, match=f"^expected 64x64x8, got {text}$"):
        finder.apply(synthetic.ri_volume(np.full(shape, 1.33, np.float32)))
    assert finder.apply(textured_volume(DEPTH, 2)) == 2 - DEPTH // 2


def opd_chain(save_maps):
    return CudaOPD3(HOLO, HOLO, [synthetic.PIXEL, synthetic.PIXEL], WAVE_NUMBER, save_maps, 4.0, 4.0, 8.0)


def calibration_chain():
    return HologramToCalibData([HOLO, HOLO], CameraPixelSize(meters(synthetic.PIXEL), meters(synthetic.PIXEL)),
                               WAVE_NUMBER, True, 10)


def test_the_optical_path_figures_of_a_hologram():
    hologram = byte_plane(synthetic.hologram())
    result = opd_chain(True).apply(hologram)
    assert type(result) is ResultCudaOPD3
    for value in (result.opd_corr, result.mean_coherence, result.max_coord_projected_on_cw):
        assert type(value) is float and np.isfinite(value)
    assert result.mean_coherence > 0
    for plane in (result.blurred_holo, result.cw_map_float, result.total_visibility_map_float):
        assert type(plane) is ZvToolsPy.PlaneDataFloat and plane.shape == [HOLO, HOLO]
    # The local average of the hologram is near its mean.
    assert np.asarray(result.blurred_holo).mean() == pytest.approx(synthetic.hologram().mean(), rel=0.05)
    without_maps = opd_chain(False).apply(hologram)
    assert without_maps.blurred_holo is None and without_maps.cw_map_float is None
    assert without_maps.total_visibility_map_float is None
    assert without_maps.opd_corr == pytest.approx(result.opd_corr)


def test_calibration_data_without_the_path_correction_gives_nan_and_no_visibility():
    result = calibration_chain().apply(HologramToGPU([HOLO, HOLO]), byte_plane(synthetic.hologram()), False)
    assert type(result) is ResultHologramToCalibData
    assert np.isnan(result.opd_corr)
    assert result.total_visibility_map_float is None
    assert result.mean_coherence > 0
    assert result.coherence_map_float.shape == [HOLO, HOLO]


def test_calibration_data_with_the_path_correction_and_a_map_that_outlives_the_result():
    chain = calibration_chain()
    upload = HologramToGPU([HOLO, HOLO])
    result = chain.apply(upload, byte_plane(synthetic.hologram()), True)
    assert type(result.opd_corr) is float and np.isfinite(result.opd_corr)
    visibility = result.total_visibility_map_float
    assert type(visibility) is ZvToolsPy.PlaneDataFloat and visibility.shape == [HOLO, HOLO]
    values = np.array(visibility)
    assert values.max() > 0
    # The plane is the one inside the result (no copy), which it keeps alive.
    assert np.asarray(visibility).ctypes.data == np.asarray(result.total_visibility_map_float).ctypes.data
    alive = weakref.ref(result)
    del result
    gc.collect()
    assert alive() is not None
    # Other calls of the chains write nothing into it.
    chain.apply(upload, byte_plane(synthetic.hologram(2.0)), True)
    np.testing.assert_array_equal(np.asarray(visibility), values)
    del visibility
    gc.collect()
    assert alive() is None


def test_repeated_calibration_calls_give_the_same_figures():
    chain = calibration_chain()
    upload = HologramToGPU([HOLO, HOLO])
    hologram = byte_plane(synthetic.hologram())
    first = chain.apply(upload, hologram, True)
    for _ in range(4):
        again = chain.apply(upload, hologram, True)
        assert again.opd_corr == first.opd_corr and again.mean_coherence == first.mean_coherence


SMALL = (HOLO // 2, HOLO // 2)
WIDE = (HOLO, HOLO // 2)


@pytest.mark.parametrize("shape, text", [(SMALL, "64x64"), (WIDE, "64x128"), ((HOLO // 2, HOLO), "128x64")])
def test_a_hologram_of_another_size_is_refused_before_any_copy(shape, text):
    chain = opd_chain(False)
    with pytest.raises(ValueError, match=f"^expected 128x128, got {text}$"):
        chain.apply(byte_plane(np.zeros(shape, np.uint8)))
    calibration = calibration_chain()
    upload = HologramToGPU([HOLO, HOLO])
    with pytest.raises(ValueError, match=f"^expected 128x128, got {text}$"):
        calibration.apply(upload, byte_plane(np.zeros(shape, np.uint8)), True)
    # Both stay usable.
    hologram = byte_plane(synthetic.hologram())
    assert np.isfinite(chain.apply(hologram).opd_corr)
    assert np.isfinite(calibration.apply(upload, hologram, True).opd_corr)


def test_an_upload_chain_of_another_size_is_refused():
    upload = HologramToGPU([HOLO // 2, HOLO // 2])
    with pytest.raises(ValueError, match="^expected 128x128, got 64x64$"):
        calibration_chain().apply(upload, byte_plane(np.zeros(SMALL, np.uint8)), True)
