"""Frames built from arrays: the axis rule (a plane's array axis 0 runs along a row, a volume's
array is [slice, row, column], the order of its shape and its view), arrays of any order
and strides, casting, the checks of dimensions and formats, and the records each constructor
builds."""
import numpy as np
import pytest

import _zv_testsupport as support
from DefinitionsPy import BandPass1024, FluoChannel, FluoParameters
from FrameStorePy import FluoImage, HoloStack, Hologram, ImagRIVol, RIVol, RytovField, VoxelSize
from PropertiesPy import seconds

FLOAT2 = np.dtype([("x", np.float32), ("y", np.float32)])


def bandpass():
    return BandPass1024(coord_i=1.0, coord_j=2.0, radius=3.0)


def ri_volume(data, cls=RIVol):
    return cls(data, VoxelSize(1e-7, 2e-7, 3e-7), 5, "water", 1.333, 1.3, 1.5, False, True, 12, 0.25)


def float2_array(shape):
    array = np.empty(shape, FLOAT2)
    array["x"] = np.arange(np.prod(shape)).reshape(shape)
    array["y"] = -array["x"] - 0.5
    return array


def test_a_plane_has_the_transposed_shape_of_its_array():
    data = np.arange(6, dtype=np.uint8).reshape(3, 2)
    hologram = Hologram(data, bandpass(), 0)
    assert hologram.shape == [2, 3]
    np.testing.assert_array_equal(hologram.as_array(), data.T)
    np.testing.assert_array_equal(np.asarray(hologram), data.T)


def test_a_volume_view_equals_its_array():
    data = np.arange(24, dtype=np.uint8).reshape(4, 3, 2)
    stack = HoloStack(data, bandpass())
    assert stack.shape == [4, 3, 2]
    assert len(stack) == stack.slice_count == 4
    view = np.asarray(stack)
    assert view.shape == (4, 3, 2)
    np.testing.assert_array_equal(view, data)
    np.testing.assert_array_equal(stack.slice(1).as_array(), data[1])


@pytest.mark.parametrize("cls", [RIVol, ImagRIVol])
def test_a_volume_round_trips_with_its_shape_the_array_shape(cls):
    # Three different extents: any two axes swapped or reversed would show.
    data = np.arange(4 * 8 * 6, dtype=np.float32).reshape(4, 8, 6)
    volume = ri_volume(data, cls)
    assert volume.shape == [4, 8, 6]
    assert volume.slice_count == 4
    view = np.asarray(volume)
    assert view.shape == tuple(volume.shape)
    np.testing.assert_array_equal(view, data)
    for z in (0, 3):
        np.testing.assert_array_equal(np.asarray(volume.slice(z)), data[z])
        assert volume.slice(z).shape == [8, 6]
    again = ri_volume(view, cls)
    assert again.shape == volume.shape
    np.testing.assert_array_equal(np.asarray(again), data)


def rng_array(shape, dtype):
    values = np.random.default_rng(5).integers(0, 250, size=shape)
    return values.astype(dtype)


# Orders and strides of the same values: C order, Fortran order, transposed, reversed, strided,
# and sizes above a mebibyte that the copy spreads over threads.
def layouts(shape, dtype):
    base = rng_array(shape, dtype)
    big = rng_array(tuple(2 * n + 1 for n in shape), dtype)
    reverse = tuple(slice(None, None, -1) for _ in shape)
    strided = tuple(slice(1, None, 2) for _ in shape)
    return [
        ("c order", base),
        ("fortran order", np.asfortranarray(base)),
        ("transposed", np.ascontiguousarray(base.T).T),
        ("reversed", base[reverse]),
        ("strided", big[strided]),
        ("swapped axes", np.ascontiguousarray(np.swapaxes(base, 0, 1)).swapaxes(0, 1)),
    ]


@pytest.mark.parametrize("shape", [(5, 7, 3), (130, 70, 60)])
@pytest.mark.parametrize("dtype,make", [(np.uint8, lambda a: HoloStack(a, bandpass())),
                                        (np.float32, ri_volume)])
def test_volumes_from_any_layout_equal_those_from_contiguous_copies(shape, dtype, make):
    for label, array in layouts(shape, dtype):
        reference = make(np.ascontiguousarray(array))
        frame = make(array)
        assert frame.shape == list(array.shape), label
        np.testing.assert_array_equal(np.asarray(frame), array, err_msg=label)
        np.testing.assert_array_equal(np.asarray(frame), np.asarray(reference), err_msg=label)


@pytest.mark.parametrize("shape", [(7, 5), (1500, 900)])
def test_planes_from_any_layout_equal_those_from_contiguous_copies(shape):
    for label, array in layouts(shape, np.uint8):
        frame = Hologram(array, bandpass(), 0)
        assert frame.shape == [shape[1], shape[0]], label
        np.testing.assert_array_equal(frame.as_array(), array.T, err_msg=label)
    for label, array in layouts((shape[0] // 3, shape[1] // 3), np.float32):
        pairs = np.empty(array.shape, FLOAT2)
        pairs["x"], pairs["y"] = array, -array
        field = RytovField(pairs, 1, 2, 3, 4, 5, 6, 0.5, 8)
        expected = (array - 1j * array).astype(np.complex64).T
        np.testing.assert_array_equal(field.as_array(), expected, err_msg=label)


def test_an_unaligned_array_is_copied():
    raw = np.zeros(6 * 4 + 1, np.uint8)
    unaligned = raw[1:].view(np.float32).reshape(1, 2, 3)
    unaligned[...] = np.arange(6).reshape(1, 2, 3)
    np.testing.assert_array_equal(np.asarray(ri_volume(unaligned)), unaligned)


def test_a_float64_array_is_cast():
    data = np.array([[1.7, 2.2], [250.9, 3.0], [0.0, 7.5]])
    np.testing.assert_array_equal(Hologram(data, bandpass(), 0).as_array(), data.astype(np.uint8).T)
    np.testing.assert_array_equal(np.asarray(ri_volume(data.reshape(3, 2, 1))), data.astype(np.float32).reshape(3, 2, 1))


@pytest.mark.parametrize("make,data", [
    (lambda a: Hologram(a, bandpass(), 0), np.zeros((2, 2, 2), np.uint8)),
    (lambda a: FluoImage(a, FluoParameters(FluoChannel.GFP, 1, seconds(0.1), 10, 20)), np.zeros(4, np.uint8)),
    (lambda a: RytovField(a, 1, 2, 3, 4, 5, 6, 0.5, 8), np.zeros((1, 2, 2), FLOAT2)),
    (lambda a: HoloStack(a, bandpass()), np.zeros((2, 2), np.uint8)),
    (ri_volume, np.zeros((2, 2), np.float32)),
    (lambda a: ri_volume(a, ImagRIVol), np.zeros((2, 2, 2, 2), np.float32)),
])
def test_a_wrong_number_of_dimensions_is_refused(make, data):
    with pytest.raises(RuntimeError) as error:
        make(data)
    assert str(error.value) == "Incompatible buffer dimension!"


def test_a_rytov_field_views_float2_as_complex_with_x_as_real_part():
    data = float2_array((3, 2))
    field = RytovField(data, 1.0, 2.0, 3.0, 4.0, 5.0, 6, 0.5, 8)
    assert field.shape == [2, 3]
    view = np.asarray(field)
    assert view.dtype == np.complex64
    np.testing.assert_array_equal(view, (data["x"] + 1j * data["y"]).T)
    record = field.annotations
    assert [record.bandpass_x.value, record.bandpass_y.value, record.bandpass_radius.value] == [1.0, 2.0, 3.0]
    assert [record.carrier_wave_x.value, record.carrier_wave_y.value] == [4.0, 5.0]
    assert [record.residues.value, record.fringe_quality.value, record.discontinuity_length.value] == [6, 0.5, 8]
    assert record.cycle_number.value == -1


def test_rytov_field_keywords():
    field = RytovField(data=float2_array((2, 2)), bandpass_i=1.0, bandpass_j=2.0, bandpass_radius=3.0,
                       carrier_wave_x=4.0, carrier_wave_y=5.0, residues=6, fringe_quality=0.5,
                       discontinuity_length=8)
    assert field.annotations.discontinuity_length.value == 8


@pytest.mark.parametrize("data,reported", [
    (np.zeros((2, 2), np.float32), "f"),
    (np.zeros((2, 2), np.complex64), "Zf"),
    (np.zeros((2, 2), [("a", np.float32), ("b", np.float32)]), "T{f:a:f:b:}"),
    (np.zeros((2, 2), [("x", np.float64), ("y", np.float64)]), "T{d:x:d:y:}"),
])
def test_a_rytov_field_refuses_every_other_element_type(data, reported):
    with pytest.raises(RuntimeError) as error:
        RytovField(data, 1, 2, 3, 4, 5, 6, 0.5, 8)
    message = str(error.value)
    assert message.startswith("Incompatible format: ")
    assert message.endswith(", expected ^T{f:x:f:y:}")
    assert reported in message


def test_hologram_records_from_a_band_pass():
    hologram = Hologram(data=np.zeros((2, 2), np.uint8), bandpass=bandpass(), slice=3)
    record = hologram.annotations
    assert record.index.value == 3
    assert record.bandpass.radius.value == 3.0
    assert record.cycle_number.value == -1


def test_hologram_stack_records_from_a_band_pass_and_extras():
    data = np.zeros((2, 2, 2), np.uint8)
    assert HoloStack(data, bandpass()).annotations.cycle_number.value == -1
    extras = support.frame("WhiteLight", [1, 1]).annotations
    stack = HoloStack(data=data, bandpass=bandpass(), extras=extras)
    assert stack.annotations.cycle_number.value == 7
    assert stack.annotations.bandpass.j.value == 2.0
    assert stack.slice(1).annotations.index.value == 1


def test_fluo_images_from_parameters_with_and_without_core_record():
    data = np.arange(6, dtype=np.uint8).reshape(3, 2)
    parameters = FluoParameters(FluoChannel.OFP, 1, seconds(0.1), 10, 20)
    image = FluoImage(data, parameters)
    assert image.shape == [2, 3]
    np.testing.assert_array_equal(image.as_array(), data.T)
    assert image.annotations.cycle_number.value == -1
    assert image.annotations.fluo_parameters.fluo_channel == FluoChannel.OFP
    core = support.frame("SpectrumImage", [1, 1]).annotations
    assert FluoImage(data, parameters, core).annotations.cycle_number.value == 7


def test_refractive_index_volume_records():
    for cls in (RIVol, ImagRIVol):
        volume = cls(data=np.zeros((2, 2, 2), np.float32), voxelSize=VoxelSize(width=1e-7, height=2e-7, depth=3e-7),
                     depth=5, mountingMediumName="water", mountingMediumRI=1.333, minRIValue=1.3, maxRIValue=1.5,
                     reconstructionFailed=False, hasQualityWarning=True, unwrappedHologramCount=12,
                     carrierWaveMeanRadius=0.25)
        assert type(volume) is cls
        record = volume.annotations
        assert record.depth.value == 5
        assert record.mounting_medium_name.value == "water"
        assert record.mounting_medium_ri.value.value == pytest.approx(1.333)
        assert record.min_ri_value.value.value == pytest.approx(1.3)
        assert record.max_ri_value.value.value == pytest.approx(1.5)
        assert [record.reconstruction_failed.value, record.has_quality_warning.value] == [False, True]
        assert record.unwrapped_hologram_count.value == 12
        assert record.carrier_wave_mean_radius.value == 0.25
        assert type(volume.slice(0)).__name__ == ("RIPlane" if cls is RIVol else "ImagRIPlane")


# The frame record classes are not bound, so no Python object can be such a record.
@pytest.mark.parametrize("call", [
    lambda record: Hologram(np.zeros((2, 2), np.uint8), copy_annotations=record),
    lambda record: Hologram(np.zeros((2, 2), np.uint8), record, 0),
    lambda record: FluoImage(np.zeros((2, 2), np.uint8), copy_annotations=record),
    lambda record: HoloStack(np.zeros((2, 2, 2), np.uint8), copy_annotations=record),
])
def test_the_record_copying_overloads_cannot_be_reached(call):
    record = support.frame("HoloStack", [1, 1, 1]).annotations
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        call(record)


def test_an_array_that_cannot_be_cast_is_refused():
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        Hologram(np.array([["a", "b"]]), bandpass(), 0)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        RytovField([[1.0, 2.0]], 1, 2, 3, 4, 5, 6, 0.5, 8)


def test_the_frame_owns_a_copy_of_the_array():
    data = np.arange(8, dtype=np.float32).reshape(2, 2, 2)
    volume = ri_volume(data)
    data[0, 0, 0] = 100
    assert np.asarray(volume)[0, 0, 0] == 0


def test_an_extent_beyond_any_frame_is_refused_before_anything_is_allocated():
    huge = np.broadcast_to(np.uint8(0), (2 ** 31, 1))
    with pytest.raises(ValueError, match="Array extent too large for a frame"):
        Hologram(huge, bandpass(), 0)


@pytest.mark.parametrize("sides,side", [((-1e-7, 2e-7, 3e-7), "width"), ((1e-7, -2e-7, 3e-7), "height"),
                                        ((1e-7, 2e-7, float("nan")), "depth")])
def test_a_voxel_size_with_a_negative_side_is_refused_with_the_side_named(sides, side):
    with pytest.raises(RuntimeError) as error:
        VoxelSize(*sides)
    assert str(error.value).endswith(" is not a voxel size (a length of at least 0) for property voxel_size." + side)
    assert VoxelSize(0.0, 0.0, 0.0) is not None
