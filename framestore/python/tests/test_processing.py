"""Volume reduction, spot detection and slice rolls on frames and images made with NumPy."""
import numpy as np
import pytest

import _zv_testsupport as support
from DefinitionsPy import MipSettings
from FrameStorePy import (ImagRIVol, RIPlane, RIVol, VolumeReducer, VolumeReducerType, VoxelSize, detect_spot,
                          shift_img, shift_real)


def volume_of_slices(values, cls=RIVol, rows=2, columns=3):
    """A volume whose slice k holds values[k] everywhere."""
    data = np.empty((len(values), rows, columns), np.float32)
    data[...] = np.asarray(values, np.float32)[:, None, None]
    return cls(data, VoxelSize(1e-7, 1e-7, 1e-7), 5, "water", 1.333, 1.3, 1.5, False, False, 0, 0.0)


def slice_values(volume):
    return [float(plane.as_array()[0, 0]) for plane in volume]


def test_the_reducer_type_members():
    assert VolumeReducerType.CentralSlice.value == 0
    assert VolumeReducerType.MaxProj.value == 1


@pytest.mark.parametrize("count", [5, 4])
def test_the_central_slice_is_slice_count_over_two(count):
    reducer = VolumeReducer(VolumeReducerType.CentralSlice)
    plane = reducer.process(volume_of_slices(range(count)), MipSettings(3, -3))
    assert type(plane) is RIPlane
    assert plane.shape == [2, 3]
    np.testing.assert_array_equal(plane.as_array(), np.full((2, 3), 2.0, np.float32))


def test_the_maximum_projection_over_a_centred_range():
    values = [5, 1, 2, 3, 9]
    volume = volume_of_slices(values)
    data = np.asarray(volume).copy()
    data[2, 0, 1] = 7.5
    volume = RIVol(data, VoxelSize(1e-7, 1e-7, 1e-7), 5, "water", 1.333, 1.3, 1.5, False, False, 0, 0.0)
    plane = VolumeReducer(VolumeReducerType.MaxProj).process(volume, MipSettings(-1, 1))
    expected = np.full((2, 3), 3.0, np.float32)
    expected[0, 1] = 7.5
    np.testing.assert_array_equal(plane.as_array(), expected)
    assert plane.annotations.max_ri_value.value.value == 7.5
    assert plane.annotations.min_ri_value.value.value == 3.0


@pytest.mark.parametrize("volume,settings,message", [
    (lambda: volume_of_slices([]), MipSettings(0, 0), "Cannot compute Max Proj on empty volume"),
    (lambda: volume_of_slices([1, 2, 3]), MipSettings(1, 0), "MIP settings: lower bound > higher bound"),
], ids=["empty volume", "lower above upper"])
def test_the_maximum_projection_refuses(volume, settings, message):
    with pytest.raises(RuntimeError) as error:
        VolumeReducer(VolumeReducerType.MaxProj).process(volume(), settings)
    assert str(error.value) == message


def test_a_type_that_names_no_reducer_is_refused():
    with pytest.raises(TypeError, match="factory function returned nullptr"):
        VolumeReducer(VolumeReducerType(7))


def disc_image(dtype=np.uint8, x=40, y=25, radius=6):
    rows, columns = np.mgrid[0:60, 0:100]
    image = np.full((60, 100), 10, dtype)
    image[(columns - x) ** 2 + (rows - y) ** 2 <= radius ** 2] = 200
    return image


@pytest.mark.parametrize("value", [0, 10, 200, 255])
def test_a_uniform_image_has_no_spot(value):
    # m_i 1 over m_d 100 would accept any object of a few pixels' diameter.
    result = detect_spot(np.full((50, 80), value, np.uint8), [1.0, 1.0], 100.0, 1.0)
    assert list(result) == ["otsuThreshold", "numberOfObjects"]
    assert isinstance(result["otsuThreshold"], float)
    assert result["numberOfObjects"] == 0


def test_a_disc_is_found_where_it_was_drawn():
    result = detect_spot(disc_image(), [1.0, 1.5], 100.0, 1.0)
    assert list(result) == ["otsuThreshold", "numberOfObjects", "x", "y", "diameter", "meanSpotIntensity"]
    assert type(result["numberOfObjects"]) is int and result["numberOfObjects"] == 1
    assert 10 < result["otsuThreshold"] < 200
    assert abs(result["x"] - 40) <= 0.5
    assert abs(result["y"] - 25) <= 0.5
    assert abs(result["diameter"] - 12) <= 1
    assert 10 < result["meanSpotIntensity"] <= 200


def test_a_dim_spot_is_rejected_but_counted():
    # Accepted only with a mean intensity of at least 1000 - 1000 / 1000 * diameter.
    result = detect_spot(disc_image(), [1.0, 1.0], 1000.0, 1000.0)
    assert list(result) == ["otsuThreshold", "numberOfObjects"]
    assert result["numberOfObjects"] == 1


def test_a_float_image_is_cast_and_a_strided_one_copied():
    expected = detect_spot(disc_image(), [1.0, 1.0], 100.0, 1.0)
    assert detect_spot(disc_image(np.float64), [1.0, 1.0], 100.0, 1.0) == expected
    wide = np.zeros((60, 200), np.uint8)
    wide[:, ::2] = disc_image()
    assert detect_spot(wide[:, ::2], [1.0, 1.0], 100.0, 1.0) == expected


@pytest.mark.parametrize("image,message", [
    (np.zeros((4, 4, 4), np.uint8), "Number of dimensions must be two"),
    (np.zeros(16, np.uint8), "Number of dimensions must be two"),
    (np.zeros((0, 0), np.uint8), "Empty arrays are not supported"),
    (np.zeros((0, 5), np.uint8), "Empty arrays are not supported"),
])
def test_detect_spot_refuses(image, message):
    with pytest.raises(RuntimeError) as error:
        detect_spot(image, [1.0, 1.0], 100.0, 1.0)
    assert str(error.value) == message


ROLLS = [(1, [1, 2, 3, 0]), (-1, [3, 0, 1, 2]), (2, [2, 3, 0, 1]), (-3, [1, 2, 3, 0]),
         (0, [0, 1, 2, 3]), (4, [0, 1, 2, 3]), (-4, [0, 1, 2, 3]), (5, [1, 2, 3, 0]), (-5, [3, 0, 1, 2]),
         (4 * 10 ** 12 + 1, [1, 2, 3, 0])]


@pytest.mark.parametrize("shift,expected", ROLLS)
@pytest.mark.parametrize("cls,function", [(RIVol, shift_real), (ImagRIVol, shift_img)])
def test_a_roll_moves_the_slices(cls, function, shift, expected):
    volume = volume_of_slices([0, 1, 2, 3], cls)
    before = np.asarray(volume).copy()
    rolled = function(volume, shift)
    assert type(rolled) is cls
    assert rolled.shape == volume.shape
    assert slice_values(rolled) == expected
    np.testing.assert_array_equal(np.asarray(volume), before)
    assert support.storage_address(rolled) != support.storage_address(volume)
    assert rolled.annotations == volume.annotations


def test_a_roll_keeps_the_rows_and_columns_of_each_slice():
    volume = support.frame("RIVol", [3, 2, 5])
    stored = np.arange(30, dtype=np.float32).reshape(3, 2, 5)
    np.testing.assert_array_equal(np.asarray(shift_real(volume, 1)), np.roll(stored, -1, axis=0))


def test_a_roll_of_a_volume_without_slices_is_empty():
    rolled = shift_real(volume_of_slices([]), 3)
    assert rolled.shape == [0, 2, 3]
    assert len(rolled) == 0


def test_the_rolls_take_only_their_own_class():
    with pytest.raises(TypeError):
        shift_real(volume_of_slices([0, 1], ImagRIVol), 1)
    with pytest.raises(TypeError):
        shift_img(volume_of_slices([0, 1]), 1)
