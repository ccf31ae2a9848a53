"""ZvToolsPy images: a NumPy view of the RGBA pixels, the image converted once for good."""
import numpy as np
import pytest

import _zv_testsupport as ts

RGB888 = 13
RGB32 = 4
GRAYSCALE8 = 24
RGBA8888 = 17


def test_an_rgb_image_is_viewed_as_rgba_rows_first():
    image = ts.image(3, 2, RGB888)
    assert image.shape == [2, 3, 4]
    view = np.asarray(image)
    assert view.shape == (2, 3, 4)
    assert view.dtype == np.uint8
    assert view.strides == (12, 4, 1)
    assert ts.image_format(image) == RGBA8888
    # Pixel (x, y) was made (10x + 1, 10y + 2, 3).
    assert tuple(view[1, 2]) == (21, 12, 3, 255)
    assert tuple(view[0, 0]) == (1, 2, 3, 255)


def test_the_conversion_happens_once_and_writes_reach_the_image():
    image = ts.image(3, 2, RGB888)
    first = np.asarray(image)
    second = np.asarray(image)
    assert second.ctypes.data == first.ctypes.data
    first[0, 1] = (200, 100, 50, 255)
    assert tuple(second[0, 1]) == (200, 100, 50, 255)
    assert ts.pixel(image, 1, 0) == (200, 100, 50, 255)


@pytest.mark.parametrize("image_format", [RGB888, RGB32, GRAYSCALE8, RGBA8888])
def test_every_format_ends_as_rgba(image_format):
    image = ts.image(4, 1, image_format)
    view = np.asarray(image)
    assert view.shape == (1, 4, 4)
    assert ts.image_format(image) == RGBA8888
    assert (view[..., 3] == 255).all()


def test_a_null_image_has_no_pixels():
    image = ts.image(0, 0, RGB888)
    assert image.shape == [0, 0, 4]
    assert np.asarray(image).shape == (0, 0, 4)
