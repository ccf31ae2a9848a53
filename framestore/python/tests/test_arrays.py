"""How NumPy sees frames: views of the frame's own storage through the buffer protocol (planes
[row, column], volumes [slice, row, column], both in C order and in the order of `shape`), copies through as_array, slices
and iteration of volumes, annotations as copies, and fluorescence maps."""
import gc

import numpy as np
import pytest

import FrameStorePy
import _zv_testsupport as support
from DefinitionsPy import FluoChannel

FLOAT2 = np.dtype([("x", np.float32), ("y", np.float32)])

# class, buffer format, dtype of the view, dtype of as_array (planes only)
PLANES = [
    ("RIPlane", "f", np.float32),
    ("ImagRIPlane", "f", np.float32),
    ("Hologram", "B", np.uint8),
    ("RytovField", "Zf", np.complex64),
    ("WhiteLight", "B", np.uint8),
    ("HardwareAutofocus", "B", np.uint8),
    ("StainedRIPlane", "I", np.uint32),
    ("StainAlphaPlane", "B", np.uint8),
    ("RIGradPlane", "Zf", np.complex64),
    ("FluoImage", "B", np.uint8),
    ("SpectrumImage", "B", np.uint8),
]
VOLUMES = [
    ("HoloStack", "B", np.uint8, "Hologram"),
    ("RIVol", "f", np.float32, "RIPlane"),
    ("ImagRIVol", "f", np.float32, "ImagRIPlane"),
    ("StainedRIVol", "I", np.uint32, "StainedRIPlane"),
    ("StainAlphaVol", "B", np.uint8, "StainAlphaPlane"),
    ("RIGradVol", "^T{f:x:f:y:}", FLOAT2, "RIGradPlane"),
]


def test_the_tables_cover_every_frame_class():
    assert sorted(support.frame_kinds()) == sorted(name for name, *_ in PLANES + VOLUMES)


def expected_elements(count, dtype):
    """Element k of every frame that the test support makes: k, float2 and complex (k, k + 0.5)."""
    k = np.arange(count)
    if dtype == np.complex64:
        return (k + 1j * (k + 0.5)).astype(np.complex64)
    if dtype == FLOAT2:
        elements = np.empty(count, FLOAT2)
        elements["x"], elements["y"] = k, k + 0.5
        return elements
    return k.astype(dtype)


def as_plane(elements):
    """Volume elements as the plane classes present them: float2 as complex."""
    elements = np.asarray(elements)
    if elements.dtype == FLOAT2:
        return (elements["x"] + 1j * elements["y"]).astype(np.complex64)
    return elements


def plane_value(dtype):
    return np.array(200 + 3j if dtype == np.complex64 else 200, dtype)[()]


@pytest.mark.parametrize("name,buffer_format,dtype", PLANES)
def test_plane_layout(name, buffer_format, dtype):
    plane = support.frame(name, [2, 3])
    assert type(plane) is getattr(FrameStorePy, name)
    assert isinstance(plane, FrameStorePy.SerializeData)
    assert plane.shape == [2, 3]
    size = np.dtype(dtype).itemsize
    assert memoryview(plane).format == buffer_format
    view = np.asarray(plane)
    assert view.dtype == dtype
    assert view.shape == (2, 3)
    assert view.strides == (3 * size, size)
    assert view.__array_interface__["data"][0] == support.storage_address(plane)
    assert not view.flags.owndata and view.flags.writeable
    expected = expected_elements(6, dtype).reshape(2, 3)
    np.testing.assert_array_equal(view, expected)

    copy = plane.as_array()
    assert copy.dtype == dtype and copy.shape == (2, 3) and copy.flags.c_contiguous
    np.testing.assert_array_equal(copy, expected)
    copy[0, 1] = plane_value(dtype)
    assert view[0, 1] == expected[0, 1]
    view[1, 2] = plane_value(dtype)
    assert plane.as_array()[1, 2] == plane_value(dtype)
    assert copy[1, 2] == expected[1, 2]


@pytest.mark.parametrize("name,buffer_format,dtype,slice_class", VOLUMES)
def test_volume_layout(name, buffer_format, dtype, slice_class):
    volume = support.frame(name, [4, 2, 3])
    assert type(volume) is getattr(FrameStorePy, name)
    assert volume.shape == [4, 2, 3]
    assert len(volume) == 4 and volume.slice_count == 4
    assert not hasattr(volume, "as_array")
    size = np.dtype(dtype).itemsize
    assert memoryview(volume).format == buffer_format
    view = np.asarray(volume)
    assert view.dtype == dtype
    # The view describes the axes of shape, in its order.
    assert view.shape == (4, 2, 3) == tuple(volume.shape)
    assert view.strides == (6 * size, 3 * size, size)
    assert view.flags.c_contiguous and view.flags.writeable
    assert view.__array_interface__["data"][0] == support.storage_address(volume)
    stored = expected_elements(24, dtype).reshape(4, 2, 3)
    np.testing.assert_array_equal(view, stored)

    for k in range(4):
        plane = volume.slice(k)
        assert type(plane) is getattr(FrameStorePy, slice_class)
        assert plane.shape == [2, 3]
        np.testing.assert_array_equal(np.asarray(plane), as_plane(stored[k]))
        # The slice is a copy: its storage is its own.
        assert support.storage_address(plane) != support.storage_address(volume)
    # The sub-array of slice k is that slice.
    np.testing.assert_array_equal(as_plane(view[1]), np.asarray(volume.slice(1)))

    before = volume.slice(3)
    view[3, 1, 2] = view[0, 0, 0]
    np.testing.assert_array_equal(np.asarray(volume.slice(3))[1, 2], as_plane(stored[0, 0, 0]))
    np.testing.assert_array_equal(np.asarray(before)[1, 2], as_plane(stored[3, 1, 2]))


def test_the_structured_type_of_the_gradient_volume():
    view = np.asarray(support.frame("RIGradVol", [1, 1, 2]))
    assert view.dtype.names == ("x", "y")
    assert view.dtype.itemsize == 8
    assert view.dtype.fields["x"] == (np.dtype(np.float32), 0)
    assert view.dtype.fields["y"] == (np.dtype(np.float32), 4)


@pytest.mark.parametrize("index", [4, -1, 100])
def test_a_slice_outside_the_volume_is_refused(index):
    volume = support.frame("RIVol", [4, 2, 3])
    with pytest.raises(RuntimeError) as error:
        volume.slice(index)
    assert str(error.value) == f"Trying to get slice {index}"


def test_iteration_yields_every_slice_and_outlives_the_volume():
    volume = support.frame("StainedRIVol", [4, 2, 3])
    stored = expected_elements(24, np.uint32).reshape(4, 2, 3)
    iterator = iter(volume)
    assert iter(iterator) is iterator
    assert type(iterator).__name__ == "iterator"
    del volume
    gc.collect()
    planes = list(iterator)
    assert len(planes) == 4
    for k, plane in enumerate(planes):
        assert type(plane) is FrameStorePy.StainedRIPlane
        assert plane.shape == [2, 3]
        np.testing.assert_array_equal(plane.as_array(), stored[k])
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(iterator)


def test_the_iterators_are_classes_of_their_own_per_volume_class():
    classes = {type(iter(support.frame(name, [1, 1, 1]))) for name, *_ in VOLUMES}
    assert len(classes) == len(VOLUMES)


def test_annotations_are_a_copy_of_the_frame_record():
    plane = support.frame("RIPlane", [2, 3])
    record = plane.annotations
    assert type(record) is FrameStorePy.Annotations
    assert record.cycle_number.value == 7
    # All the record's children, beyond the core ones.
    assert record.depth.value == 4
    assert record.mounting_medium_name.value == "water"
    record.cycle_number.value = 9
    assert plane.annotations.cycle_number.value == 7
    assert plane.annotations is not plane.annotations


def test_the_voxel_size_of_a_record_reads_as_voxel_size():
    record = support.frame("RIVol", [1, 1, 1]).annotations
    voxel = record.voxel_size
    assert type(voxel) is FrameStorePy.VoxelSize
    del record
    gc.collect()
    assert type(voxel) is FrameStorePy.VoxelSize


def test_fluo_data_of_an_empty_map_is_an_empty_dictionary():
    assert support.fluo_images_map([], [2, 3]).get_fluo_data() == {}


def test_fluo_data_holds_the_images_in_channel_order():
    images = support.fluo_images_map([FluoChannel.RFP, FluoChannel.DAPI], [2, 3])
    assert type(images) is FrameStorePy.FluoImagesMap
    data = images.get_fluo_data()
    assert list(data) == [FluoChannel.DAPI, FluoChannel.RFP]
    np.testing.assert_array_equal(data[FluoChannel.RFP].as_array(), np.arange(6).reshape(2, 3))
    np.testing.assert_array_equal(data[FluoChannel.DAPI].as_array(), np.arange(100, 106).reshape(2, 3))
    assert all(type(image) is FrameStorePy.FluoImage for image in data.values())
    assert data is not images.get_fluo_data()
