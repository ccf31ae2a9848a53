"""RecordStorePy.Mask: made from any numeric two-dimensional array, its shape, its copy as an
array and its own memory seen through the buffer protocol."""
import numpy as np
import pytest

import LoggingPy
from RecordStorePy import Mask


@pytest.fixture
def log_file(tmp_path):
    path = tmp_path / "mask.log"
    LoggingPy.write_to_file(str(path))

    def text():
        LoggingPy.flush()
        return path.read_text(encoding="utf-8")

    return text


def test_a_float_array_is_cast_to_unsigned_16_bit():
    mask = Mask(np.array([[0.0, 1.9, 2.5], [3.0, 65535.0, 7.0]], dtype=np.float64))
    assert mask.shape == [2, 3]
    array = mask.as_array()
    assert array.dtype == np.uint16
    assert array.tolist() == [[0, 1, 2], [3, 65535, 7]]


@pytest.mark.parametrize("array", [
    np.arange(12, dtype=np.int32).reshape(3, 4),
    np.arange(12, dtype=np.uint8).reshape(4, 3).T,
    np.asfortranarray(np.arange(12, dtype=np.uint16).reshape(3, 4)),
    np.arange(24, dtype=np.uint16).reshape(3, 8)[:, ::2],
])
def test_any_layout_is_copied_row_by_row(array):
    mask = Mask(array)
    assert mask.shape == list(array.shape)
    assert mask.as_array().tolist() == array.astype(np.uint16).tolist()


def test_a_mask_of_other_than_two_dimensions_is_refused_and_logged(log_file):
    for array in (np.zeros((2, 3, 4), np.uint16), np.zeros(5, np.uint16)):
        with pytest.raises(RuntimeError, match=r"^Mask dimension must be 2\.$"):
            Mask(array)
    lines = [line for line in log_file().splitlines() if "Mask dimension must be 2." in line]
    assert len(lines) == 2
    assert all("[Storage" in line and "[error]" in line for line in lines)


@pytest.mark.parametrize("shape", [(0, 3), (2, 0), (0, 0)])
def test_an_empty_array_is_refused(shape):
    with pytest.raises(RuntimeError, match="^Empty arrays are not supported$"):
        Mask(np.zeros(shape, np.uint16))


def test_a_view_made_through_the_buffer_changes_the_mask_and_a_copy_does_not():
    mask = Mask(np.arange(6, dtype=np.uint16).reshape(2, 3))
    view = np.asarray(mask)
    assert view.dtype == np.uint16 and view.shape == (2, 3)
    assert view.strides == (6, 2)
    assert view.flags.writeable
    view[1, 2] = 999
    assert mask.as_array()[1, 2] == 999
    copy = mask.as_array()
    copy[0, 0] = 123
    assert mask.as_array()[0, 0] == 0
    memory = memoryview(mask)
    assert (memory.format, memory.itemsize, memory.ndim, memory.shape) == ("H", 2, 2, (2, 3))
    assert not memory.readonly


def test_signatures():
    assert Mask.__init__.__doc__.splitlines()[0] == (
        "__init__(self: RecordStorePy.Mask, arg0: numpy.ndarray[numpy.uint16]) -> None")
    assert Mask.as_array.__doc__.splitlines()[0] == "as_array(self: RecordStorePy.Mask) -> numpy.ndarray[numpy.uint16]"
    assert vars(Mask)["shape"].fget.__doc__.splitlines()[0] == "(arg0: RecordStorePy.Mask) -> List[int[2]]"
