"""PhaseUnwrap: wrapped maps unwrapped to their truth up to one 2 pi k constant, with
scikit-image's unwrap_phase as the independent peer; planes and arrays of every element type
and layout; results that own their values; refused sizes and conversions."""
import gc

import numpy as np
import pytest
from skimage.restoration import unwrap_phase

import ZvToolsPy
from AlgoChainPy import PhaseUnwrap
from zv_pytest import run_fresh

N = 128
TWO_PI = 2 * np.pi

_r, _c = np.mgrid[0:N, 0:N].astype(np.float64)
# Neither map is symmetric in rows and columns, so a transposed result cannot pass.
TRUTHS = {
    "paraboloid": 0.004 * ((_r - 60.0) ** 2 + 1.5 * (_c - 70.0) ** 2) - 9.0,
    "ramp": 0.35 * _r - 0.2 * _c + 1.0,
}


def wrap(phase):
    return np.angle(np.exp(1j * phase))


def assert_unwrapped(result, truth, tolerance=2e-4):
    """result equals truth plus one multiple of 2 pi."""
    difference = np.asarray(result, np.float64) - truth
    k = np.round(difference.mean() / TWO_PI)
    assert np.abs(difference - k * TWO_PI).max() < tolerance


def float_plane(array):
    plane = ZvToolsPy.PlaneDataFloat(list(array.shape))
    np.asarray(plane)[...] = array
    return plane


@pytest.mark.parametrize("name", TRUTHS)
def test_the_peer_unwraps_the_maps_to_their_truth(name):
    truth = TRUTHS[name]
    assert_unwrapped(unwrap_phase(wrap(truth)), truth, 1e-9)


@pytest.mark.parametrize("name", TRUTHS)
@pytest.mark.parametrize("form", ["plane apply", "plane unwrap", "float64 array", "float32 array"])
def test_a_wrapped_map_unwraps_to_its_truth(name, form):
    truth = TRUTHS[name]
    wrapped = wrap(truth)
    unwrapper = PhaseUnwrap(N, N)
    if form == "plane apply":
        result = unwrapper.apply(float_plane(wrapped))
        assert type(result) is ZvToolsPy.PlaneDataFloat and result.shape == [N, N]
    elif form == "plane unwrap":
        result = unwrapper.unwrap(float_plane(wrapped))
    else:
        result = unwrapper.unwrap(wrapped.astype(np.float64 if form == "float64 array" else np.float32))
    assert_unwrapped(result, truth)
    # The peer, on the same float32 values.
    peer = unwrap_phase(wrapped.astype(np.float32).astype(np.float64))
    difference = np.asarray(result, np.float64) - peer
    assert np.abs(difference - np.round(difference.mean() / TWO_PI) * TWO_PI).max() < 2e-4


@pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint64, np.float16, bool,
                                   np.longdouble, object])
def test_every_element_type_that_converts_to_float_gives_the_float_result(dtype):
    # Whole radians: a sawtooth of steps of one within (-pi, pi).
    values = ((np.add.outer(np.arange(N) // 3, np.arange(N) // 5) % 7) - 3)
    if dtype in (np.uint8, np.uint64, bool):
        values = values % 2
    array = values.astype(dtype)
    unwrapper = PhaseUnwrap(N, N)
    result = unwrapper.unwrap(array)
    expected = unwrapper.unwrap(values.astype(np.float32))
    np.testing.assert_array_equal(result, expected)
    peer = unwrap_phase(values.astype(np.float64))
    difference = result - peer
    assert np.abs(difference - np.round(difference.mean() / TWO_PI) * TWO_PI).max() < 2e-4


def layouts(array):
    """The same values in C order, Fortran order, with a negative stride, strided out of a larger
    array, unaligned and in the other byte order."""
    big = np.zeros((2 * N, 3 * N), array.dtype)
    big[::2, 1::3] = array
    raw = np.zeros(array.nbytes + 1, np.uint8)
    unaligned = raw[1:].view(array.dtype).reshape(array.shape)
    unaligned[...] = array
    return {
        "c": np.ascontiguousarray(array),
        "fortran": np.asfortranarray(array),
        "reversed": array[::-1, ::-1].copy()[::-1, ::-1],
        "strided": big[::2, 1::3],
        "unaligned": unaligned,
        "swapped": array.astype(array.dtype.newbyteorder()),
    }


@pytest.mark.parametrize("layout", ["c", "fortran", "reversed", "strided", "unaligned", "swapped"])
def test_any_memory_layout_gives_the_same_result(layout):
    wrapped = wrap(TRUTHS["paraboloid"])
    unwrapper = PhaseUnwrap(N, N)
    expected = unwrapper.unwrap(wrapped)
    array = layouts(wrapped)[layout]
    np.testing.assert_array_equal(array, wrapped)
    np.testing.assert_array_equal(unwrapper.unwrap(array), expected)


def test_the_array_result_is_float32_in_row_order_and_outlives_the_object():
    truth = TRUTHS["ramp"]
    unwrapper = PhaseUnwrap(N, N)
    result = unwrapper.unwrap(wrap(truth))
    assert result.dtype == np.float32 and result.shape == (N, N)
    assert result.strides == (4 * N, 4) and result.flags.owndata and result.flags.writeable
    kept = result.copy()
    del unwrapper
    gc.collect()
    # Other unwrappers and calls reuse nothing of it.
    PhaseUnwrap(N, N).unwrap(wrap(TRUTHS["paraboloid"]))
    np.testing.assert_array_equal(result, kept)
    assert_unwrapped(result, truth)


def test_a_second_apply_leaves_the_first_result_unchanged():
    unwrapper = PhaseUnwrap(N, N)
    first = unwrapper.apply(float_plane(wrap(TRUTHS["ramp"])))
    kept = np.array(first)
    second = unwrapper.apply(float_plane(wrap(TRUTHS["paraboloid"])))
    np.testing.assert_array_equal(np.asarray(first), kept)
    assert_unwrapped(first, TRUTHS["ramp"])
    assert_unwrapped(second, TRUTHS["paraboloid"])
    # The input plane is not written either.
    phase = float_plane(wrap(TRUTHS["ramp"]))
    unwrapper.apply(phase)
    np.testing.assert_array_equal(np.asarray(phase), wrap(TRUTHS["ramp"]).astype(np.float32))


def test_apply_unwraps_a_map_of_unequal_sides_in_row_order():
    rows, columns = 64, 96
    truth = 0.3 * np.mgrid[0:rows, 0:columns][0] + 0.25 * np.mgrid[0:rows, 0:columns][1]
    result = PhaseUnwrap(rows, columns).apply(float_plane(wrap(truth)))
    assert result.shape == [rows, columns]
    assert_unwrapped(result, truth)


def test_a_one_dimensional_array_is_logged_and_raises_index_error(capfd):
    unwrapper = PhaseUnwrap(N, N)
    with pytest.raises(IndexError, match="invalid axis"):
        unwrapper.unwrap(np.zeros(N * N))
    error = capfd.readouterr().err
    assert error.count("Array (phase) has incorrect number of dimensions") == 1
    line = next(line for line in error.splitlines() if "Array (phase)" in line)
    assert "[Algochain   ] [error]" in line
    assert line.split("\t")[-1].split(" ", 1)[0].split(":")[1].isdigit()
    # The object stays usable.
    assert_unwrapped(unwrapper.unwrap(wrap(TRUTHS["ramp"])), TRUTHS["ramp"])


def test_a_three_dimensional_array_converts_single_values_and_refuses_others(capfd):
    unwrapper = PhaseUnwrap(N, N)
    wrapped = wrap(TRUTHS["ramp"])
    assert_unwrapped(unwrapper.unwrap(wrapped[:, :, None]), TRUTHS["ramp"])
    with pytest.raises(RuntimeError):
        unwrapper.unwrap(np.zeros((N, N, 2)))
    assert capfd.readouterr().err.count("Array (phase) has incorrect number of dimensions") == 2


@pytest.mark.parametrize("argument", [[[0.0] * 4] * 4, ((0.0,) * 4,) * 4, "abcd", None])
def test_anything_but_a_plane_or_an_array_raises_type_error(argument):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        PhaseUnwrap(4, 4).unwrap(argument)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        PhaseUnwrap(4, 4).apply(argument)


def test_an_element_that_does_not_convert_raises_runtime_error():
    array = np.full((4, 4), 0.5, object)
    array[2, 1] = "phase"
    with pytest.raises(RuntimeError, match="Unable to cast"):
        PhaseUnwrap(4, 4).unwrap(array)


@pytest.mark.parametrize("shape, text", [((N, N // 2), "64x128"), ((N // 2, N), "128x64"), ((N + 1, N + 1), "129x129"),
                                         ((0, 0), "0x0")])
def test_a_map_of_another_size_is_refused_before_the_device_copy(shape, text):
    unwrapper = PhaseUnwrap(N, N)
    message = f"^expected 128x128, got {text}$"
    with pytest.raises(ValueError, match=message):
        unwrapper.apply(float_plane(np.zeros(shape, np.float32)))
    with pytest.raises(ValueError, match=message):
        unwrapper.unwrap(float_plane(np.zeros(shape, np.float32)))
    with pytest.raises(ValueError, match=message):
        unwrapper.unwrap(np.zeros(shape))
    # A broadcast array of an enormous extent is refused without being converted.
    for big in [(3_000_000_000, N), (3_000_000_000, N, 1)]:
        with pytest.raises(ValueError, match=r"^expected 128x128, got 128x3000000000$"):
            unwrapper.unwrap(np.broadcast_to(np.float64(0.0), big))
    assert_unwrapped(unwrapper.unwrap(wrap(TRUTHS["ramp"])), TRUTHS["ramp"])


def test_the_array_forms_need_a_square_unwrapper():
    unwrapper = PhaseUnwrap(64, 96)
    message = "^expected a square map: this unwrapper is configured for 96x64$"
    with pytest.raises(ValueError, match=message):
        unwrapper.unwrap(float_plane(np.zeros((64, 96), np.float32)))
    with pytest.raises(ValueError, match=message):
        unwrapper.unwrap(np.zeros((64, 96)))


def test_maps_without_edges_are_refused_by_the_library():
    with pytest.raises(RuntimeError):
        PhaseUnwrap(1, 1).apply(float_plane(np.zeros((1, 1), np.float32)))


def test_planes_need_zv_tools_py_imported_by_the_script():
    result = run_fresh("\n".join([
        "import numpy as np",
        "import AlgoChainPy",
        "unwrapper = AlgoChainPy.PhaseUnwrap(4, 4)",
        "print(unwrapper.unwrap(np.zeros((4, 4))).shape)",
        "try:",
        "    unwrapper.apply(np.zeros((4, 4), np.float32))",
        "except TypeError as error:",
        "    print('TypeError', 'incompatible function arguments' in str(error))",
        "import ZvToolsPy",
        "print(unwrapper.apply(ZvToolsPy.PlaneDataFloat([4, 4])).shape)",
    ]))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["(4, 4)", "TypeError True", "[4, 4]"]
