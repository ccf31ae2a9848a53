"""The run command's volume against the emulated sample: scripts/emulated_acquisition.py on the
built modules at a place away from the dish's centre, then the stored volume (read with zipfile and
tifffile, as the archive holds it) beside the optical bench's own refractive index on the same grid
and place. The volume is regularised: its iterations fill in much of what the ring of illuminations
misses (the cells' depth), so it is compared with the sample in full, not with the part of it the
holograms pass. The place's cells are not symmetric about the field's middle: a volume mirrored or
transposed against the stage's axes falls far below the correlation asked for."""
import json
import re
import textwrap
import zipfile
from pathlib import Path

import numpy as np
import pytest
from scipy import ndimage

from zv_pytest import run_fresh

SCRIPT = Path(__file__).resolve().parents[3] / "scripts" / "emulated_acquisition.py"
ENVIRONMENT = {"OMP_WAIT_POLICY": "passive", "ZV_FFTW_PLANNER": "estimate"}
MEDIUM = 1.337
# The location's offset from the dish's centre (micrometres): a field of whole cells off its middle.
PLACE = "-47,84"


def acquire(folder, place=PLACE, cells=None, options=(), timeout=290):
    """The script's run into folder at place, then the stored volume and the sample on its grid as
    .npy files. cells, when given, replace the dish's own around the run's location (dictionaries
    as _zv_testsupport.bench_sample takes them); options go to the script's command line (its
    sizes); timeout is the seconds the whole run may take."""
    code = textwrap.dedent(f"""
        import os, runpy, sys
        import numpy as np
        sys.argv = ["emulated_acquisition.py", "--out", {str(folder)!r}, "--place=" + {place!r}, *{list(options)!r}]
        cells = {cells!r}
        if cells is not None:
            # Once the script has made its settings, its one location gets these cells.
            import DefinitionsPy, _zv_testsupport
            made = DefinitionsPy.AcquisitionSettings
            def with_cells(*args, **kwargs):
                _zv_testsupport.bench_sample(cells, kwargs["wellplate"], kwargs["locations"].value[0])
                return made(*args, **kwargs)
            DefinitionsPy.AcquisitionSettings = with_cells
        script = runpy.run_path({str(SCRIPT)!r})
        # A sanitizer's build runs the emulated instrument several times slower: so much more patience.
        script["main"].__globals__["STEP_SECONDS"] *= float(os.environ.get("ZV_TEST_TIME_SCALE", "1"))
        if script["main"]() != 0:
            sys.exit(1)
        import glob, _zv_testsupport
        archive = sorted(glob.glob(os.path.join({str(folder)!r}, "run-*.xvol")))[0]
        volume, voxel = script["stored_volume"](archive)
        np.save(os.path.join({str(folder)!r}, "volume.npy"), volume)
        truth = _zv_testsupport.bench_index(list(volume.shape), list(voxel), False)
        np.save(os.path.join({str(folder)!r}, "sample.npy"), truth)
        """)
    result = run_fresh(code, env=ENVIRONMENT, timeout=timeout)
    assert result.returncode == 0, result.stdout + result.stderr[-4000:]
    return (np.load(folder / "volume.npy"), np.load(folder / "sample.npy"))


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """One run for the whole file: its folder, the stored volume and the sample."""
    folder = tmp_path_factory.mktemp("run")
    return (folder, *acquire(folder))


def cores(sample, rim):
    """The core of each cell wholly inside the field less its rim: the half of its voxels deepest
    inside it, as the indices of its voxels. (A cell cut by the field's edge lacks the light its
    cut part scatters.) Each cell is measured in its own box, a voxel of medium around it, not
    over the whole volume: a volume of 512 x 512 holds some sixty cells."""
    cells, _ = ndimage.label(sample - MEDIUM > 0.005)
    found = []
    for label, where in enumerate(ndimage.find_objects(cells), start=1):
        rows, columns = where[1], where[2]
        if rows.start < rim or columns.start < rim or rows.stop > sample.shape[1] - rim \
                or columns.stop > sample.shape[2] - rim:
            continue
        cell = np.pad(cells[where] == label, 1)
        depth = ndimage.distance_transform_edt(cell)
        inner = np.nonzero(cell & (depth >= 0.5 * depth.max()))
        found.append(tuple(index - 1 + axis.start for index, axis in zip(inner, where)))
    return found


def shift(volume, sample, rim):
    """Where the volume's cells lie against the sample's, in voxels (rows, columns) of the stored
    page, rows towards the stage's +y and columns towards its +x: the peak of the cross-correlation
    of their projections over the field less its rim (both under one window), refined by a
    parabola through the peak and its neighbours along each axis; then once more against the
    sample moved by that estimate, which takes out the pull of the window towards no shift."""
    def projection(index):
        return (index - MEDIUM).sum(axis=0)

    def peak(a, b):
        def windowed(plane):
            plane = plane[rim:-rim, rim:-rim]
            plane = plane - plane.mean()
            return plane * np.outer(np.hanning(plane.shape[0]), np.hanning(plane.shape[1]))

        correlation = np.real(np.fft.ifft2(np.fft.fft2(windowed(a)) * np.conj(np.fft.fft2(windowed(b)))))
        top = np.unravel_index(np.argmax(correlation), correlation.shape)
        found = []
        for axis, size in enumerate(correlation.shape):
            at = list(top)
            values = []
            for step in (-1, 0, 1):
                at[axis] = (top[axis] + step) % size
                values.append(correlation[tuple(at)])
            whole = top[axis] if top[axis] <= size // 2 else top[axis] - size
            curvature = values[0] - 2.0 * values[1] + values[2]
            found.append(whole + (0.5 * (values[0] - values[2]) / curvature if curvature < 0 else 0.0))
        return np.array(found)

    a = projection(volume)
    b = projection(sample)
    first = peak(a, b)
    rows = np.fft.fftfreq(b.shape[0])[:, None]
    columns = np.fft.fftfreq(b.shape[1])[None, :]
    moved = np.real(np.fft.ifft2(np.fft.fft2(b) * np.exp(-2j * np.pi * (rows * first[0] + columns * first[1]))))
    return tuple(first + peak(a, moved))


def test_the_shift_estimate_finds_a_known_shift_of_the_sample_along_each_axis():
    # The sample's own place (a field of a few cells, not symmetric) moved by whole and half
    # voxels: each estimate within a tenth of a voxel of the shift made.
    rng = np.random.default_rng(5)
    sample = np.full((8, 64, 64), MEDIUM)
    for _ in range(6):
        y, x = rng.uniform(12, 52, size=2)
        rows, columns = np.ogrid[:64, :64]
        sample[:, (rows - y) ** 2 / 30 + (columns - x) ** 2 / 18 < 1] += 0.03
    spectrum = np.fft.fft2(sample - MEDIUM)
    rows = np.fft.fftfreq(64)[:, None]
    columns = np.fft.fftfreq(64)[None, :]
    for dy, dx in ((0.0, 0.0), (0.75, 0.0), (0.0, -0.5), (-1.5, 2.25)):
        moved = MEDIUM + np.real(np.fft.ifft2(spectrum * np.exp(-2j * np.pi * (rows * dy + columns * dx))))
        found = shift(moved, sample, 4)
        assert abs(found[0] - dy) < 0.1 and abs(found[1] - dx) < 0.1, ((dy, dx), found)


def test_the_stored_volume_shows_the_emulated_cells_at_their_place_and_contrast(run):
    _, volume, sample = run
    assert volume.shape == sample.shape
    # The fields' apodised rim (a sixteenth of the field on each side) is left out of the comparison.
    rim = volume.shape[1] // 16
    inner = (slice(None), slice(rim, -rim), slice(rim, -rim))

    def correlation(a, b):
        return np.corrcoef(a[inner].ravel(), b[inner].ravel())[0, 1]

    assert correlation(volume, sample) > 0.72, correlation(volume, sample)
    # The place tells the orientation: its cells mirrored or transposed do not match themselves.
    for other in (sample[:, ::-1, :], sample[:, :, ::-1], np.transpose(sample, (0, 2, 1))):
        assert correlation(other, sample) < 0.3, correlation(other, sample)
        assert correlation(volume, other) < 0.3, correlation(volume, other)
    found = cores(sample, rim)
    assert len(found) >= 2, "the emulated dish shows fewer than two whole cells at the run's location"
    for core in found:
        contrast = volume[core].mean() - MEDIUM
        expected = sample[core].mean() - MEDIUM
        assert 0.72 * expected < contrast < 1.25 * expected, (contrast, expected)
    # The medium stays the medium away from the cells, and nothing falls far below it.
    away = ndimage.distance_transform_edt(sample - MEDIUM < 1e-4) > 6
    away[:, :rim, :] = away[:, -rim:, :] = away[:, :, :rim] = away[:, :, -rim:] = False
    assert abs(np.median(volume[away]) - MEDIUM) < 0.002
    assert (volume[inner] < MEDIUM - 0.005).mean() < 0.01


def test_the_volumes_mean_index_is_the_samples_and_the_medium_reads_its_own(run):
    """The fields' mean phases give the volume its mean index: left out of the sum (no field's
    sample at the zero frequency weighs anything), the volume held the medium's index on average,
    and the medium around the cells read below it by their mean contrast (0.0007 here)."""
    _, volume, sample = run
    contrast = (volume.astype(np.float64) - MEDIUM).mean()
    expected = (sample.astype(np.float64) - MEDIUM).mean()
    assert 0.85 * expected < contrast < 1.15 * expected, (contrast, expected)
    rim = volume.shape[1] // 16
    away = ndimage.distance_transform_edt(sample - MEDIUM < 1e-4) > 6
    away[:, :rim, :] = away[:, -rim:, :] = away[:, :, :rim] = away[:, :, -rim:] = False
    assert abs(np.median(volume[away]) - MEDIUM) < 0.0004, np.median(volume[away]) - MEDIUM


def test_a_calibration_the_log_calls_low_quality_is_stored_so(run):
    folder = run[0]
    log = (folder / "run.log").read_text(errors="replace")
    archive = next(folder.glob("run-*_vol_files/*.vol"))
    with zipfile.ZipFile(archive) as vol:
        stored = json.loads(vol.read("calibration_qualities.json"))
    qualities = re.findall(r'"name": ?"calib_quality"[^}]*"value": ?"([A-Z_]+)"', json.dumps(stored))
    assert qualities, stored
    # The run's instrument lets the full calibration's optical-path correction converge.
    assert "did not converge" not in log
    if "Low quality acquisition" in log or "did not converge" in log:
        assert "HIGH" not in qualities, qualities
    if "Sufficient OPD calibration criteria" in log and "Low quality acquisition" not in log:
        assert qualities[-1] == "HIGH", qualities


def test_the_stored_volume_lies_where_the_sample_does_to_a_tenth_of_a_voxel(run):
    # 64 voxels of four hologram pixels each: a grid centre a pixel off the frame's shows as
    # three quarters of a voxel along the stored rows.
    _, volume, sample = run
    assert volume.shape[1:] == (64, 64)
    found = shift(volume, sample, volume.shape[1] // 16)
    assert abs(found[0]) < 0.1 and abs(found[1]) < 0.1, found
