"""ZvToolsPy planes: NumPy views of the elements, column-and-row writes inside the plane only."""
import numpy as np
import pytest

from ZvToolsPy import PlaneDataFloat, PlaneDataUchar

PLANES = [(PlaneDataFloat, np.float32), (PlaneDataUchar, np.uint8)]


@pytest.mark.parametrize("plane_type, dtype", PLANES)
def test_a_new_plane_is_a_view_of_zeros_rows_first(plane_type, dtype):
    plane = plane_type([2, 3])
    assert plane.shape == [2, 3]
    view = np.asarray(plane)
    assert view.shape == (2, 3)
    assert view.dtype == dtype
    assert view.strides == (3 * view.itemsize, view.itemsize)
    assert not view.any()


@pytest.mark.parametrize("plane_type, value", [(PlaneDataFloat, 5.0), (PlaneDataUchar, 5)])
def test_set_writes_column_then_row(plane_type, value):
    plane = plane_type([2, 3])
    plane.set(2, 1, value)
    view = np.asarray(plane)
    assert view[1, 2] == 5
    assert view.sum() == 5


@pytest.mark.parametrize("plane_type, dtype", PLANES)
def test_the_view_shares_the_plane_s_memory(plane_type, dtype):
    plane = plane_type([2, 3])
    view = np.asarray(plane)
    view[0, 1] = 7
    plane.set(0, 1, 9)
    again = np.asarray(plane)
    assert again[0, 1] == 7
    assert view[1, 0] == 9
    assert again.ctypes.data == view.ctypes.data


@pytest.mark.parametrize("column, row", [(3, 0), (0, 2), (-1, 0), (0, -1), (3, 2), (2**31 - 1, 0)])
@pytest.mark.parametrize("plane_type", [PlaneDataFloat, PlaneDataUchar])
def test_set_outside_the_plane_raises_index_error_and_writes_nothing(plane_type, column, row):
    plane = plane_type([2, 3])
    with pytest.raises(IndexError):
        plane.set(column, row, 1)
    assert not np.asarray(plane).any()


@pytest.mark.parametrize("value", [256, -1, 1000])
def test_a_uchar_plane_refuses_values_outside_a_byte(value):
    plane = PlaneDataUchar([1, 1])
    with pytest.raises(TypeError):
        plane.set(0, 0, value)
    plane.set(0, 0, 255)
    assert np.asarray(plane)[0, 0] == 255


@pytest.mark.parametrize("dim", [[-1, 3], [2, -3]])
def test_a_negative_dimension_is_refused(dim):
    with pytest.raises(ValueError):
        PlaneDataFloat(dim)


@pytest.mark.parametrize("dim", [[1, 2, 3], [1], "ab"])
def test_dim_must_be_two_integers(dim):
    with pytest.raises(TypeError):
        PlaneDataFloat(dim)


def test_an_empty_plane_has_an_empty_view():
    view = np.asarray(PlaneDataUchar([0, 4]))
    assert view.shape == (0, 4)
