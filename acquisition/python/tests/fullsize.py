"""The run command's script at the application configuration's own sizes (its 1024 x 1024
holograms, or others, volumes of 96 x 512 x 512 and its own regularisation), away from the dish's
centre, and what its stored volume must show of the emulated sample: the checks its programs share,
one run each (at most one full calibration per process)."""
import re
import resource
import time

import numpy as np
import pytest
from scipy import ndimage

from test_fidelity import MEDIUM, acquire, cores, shift
from zv_pytest import sanitizer

# A field of the dish's own cells off its middle, not symmetric about it.
PLACE = "213,-131"

# The plain build's full-size run peaks at 3.6 GB (4.8 GB at 1024 x 1024 holograms, regularised on
# planes twice as deep); a sanitizer's shadow memory and its held-back frees take a 1024-pixel run
# to about 10 GB, more than a shared machine can give one test. The plain build runs them.
full_size = pytest.mark.skipif(
    sanitizer() is not None,
    reason=f"a full-size run needs 10 GB or more under the {sanitizer()} sanitizer (3.6 GB in the plain build): "
    "it runs in the plain build only")


def check_full_size_run(folder, holograms, seconds):
    """The script with --full-size (holograms pixels a side, 0 the configuration's) into folder:
    its calibration converges, every step ends ready, and the stored volume is the sample's at its
    place and contrast, to a tenth of a voxel. seconds: the whole run's patience (the 1024-pixel
    run took 74 to 160 s beside other builds and tests at a load of 35 to 60 on 16 cores, a
    minute or so of it the regularised reconstruction of its 25 million voxels)."""
    options = ["--full-size"] + (["--holograms", str(holograms)] if holograms else [])
    started = time.monotonic()
    volume, sample = acquire(folder, place=PLACE, options=options, timeout=seconds)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"run of {time.monotonic() - started:.0f} s, peak memory {children.ru_maxrss / 1024:.0f} MB")
    log = (folder / "run.log").read_text(errors="replace")
    assert "TM1_calib = 0" in log and "Not enough enlighted images" not in log
    assert "did not converge" not in log
    written = (folder / "instrument" / "appconfig.xml").read_text()
    assert re.search(f'holoDimX="{holograms or 1024}"', written) and 'riDiffConvergenceThreshold="0.0001"' in written
    # The configuration's own volumes.
    assert volume.shape == sample.shape == (96, 512, 512), volume.shape

    rim = volume.shape[1] // 16
    inner = (slice(None), slice(rim, -rim), slice(rim, -rim))

    def correlation(a, b):
        return np.corrcoef(a[inner].ravel(), b[inner].ravel())[0, 1]

    assert correlation(volume, sample) >= 0.7, correlation(volume, sample)
    # The place tells the orientation: mirrored or transposed, the sample does not match (the
    # dish's lattice of cells leaves its own mirror images at up to 0.4 over so wide a field).
    for other in (sample[:, ::-1, :], sample[:, :, ::-1], np.transpose(sample, (0, 2, 1))):
        assert correlation(volume, other) < 0.5, correlation(volume, other)
    found = shift(volume, sample, rim)
    assert abs(found[0]) < 0.1 and abs(found[1]) < 0.1, found

    # Every whole cell's core comes back within 0.72 to 1.3 of its index step: at 1024 x 1024
    # holograms (the regularisation on planes twice as deep as the volume's, its central planes
    # the volume) 0.76 to 1.17, at 512 x 512 (the volume's own grid) 0.95 to 1.12, the flattest
    # cells still the lowest and the tallest the highest. They did so once the bench's pupil was the
    # configured band-pass's: with a detection of 0.6 where the band-pass takes 0.85, the
    # regularisation kept the holograms' zeros between the two as measured, the illuminations'
    # ring lay at 0.42 instead of 0.6, and the flattest cells came back at 0.6 of their step.
    ratios = []
    for core in cores(sample, rim):
        ratios.append((volume[core].mean() - MEDIUM) / (sample[core].mean() - MEDIUM))
    assert len(ratios) >= 10, "the field holds fewer than ten whole cells"
    assert np.median(ratios) >= 0.9, sorted(ratios)
    assert min(ratios) > 0.72 and max(ratios) < 1.3, sorted(ratios)
    # Every whole cell's nucleus (the dish's are 1.38 to 1.39, their cells 1.36 to 1.37) stands
    # above the cytoplasm around it, each measured in a box around the nucleus.
    nuclei, _ = ndimage.label(sample > 1.375)
    compared = 0
    for label, where in enumerate(ndimage.find_objects(nuclei), start=1):
        rows, columns = where[1], where[2]
        if rows.start < rim or columns.start < rim or rows.stop > sample.shape[1] - rim \
                or columns.stop > sample.shape[2] - rim:
            continue
        box = tuple(slice(max(0, axis.start - 8), axis.stop + 8) for axis in where)
        nucleus = nuclei[box] == label
        ring = ndimage.binary_dilation(nucleus, iterations=6) & ~nucleus & (sample[box] - MEDIUM > 0.005) \
            & (sample[box] < 1.375)
        if not ring.any():
            continue
        compared += 1
        step = sample[box][nucleus].mean() - sample[box][ring].mean()
        assert volume[box][nucleus].mean() > volume[box][ring].mean() + 0.1 * step, (
            label, volume[box][nucleus].mean(), volume[box][ring].mean())
    assert compared >= 10, compared
    # The medium stays the medium away from the cells, and nothing falls far below it: the
    # volume's mean index is the fields' (their zero frequency, which the sum leaves out, pinned
    # the mean to the medium's index, the medium reading 0.0011 to 0.0017 below it).
    away = ndimage.distance_transform_edt(sample - MEDIUM < 1e-4) > 12
    away[:, :rim, :] = away[:, -rim:, :] = away[:, :, :rim] = away[:, :, -rim:] = False
    assert abs(np.median(volume[away]) - MEDIUM) < 0.0008, np.median(volume[away])
    contrast = (volume.astype(np.float64) - MEDIUM).mean()
    expected = (sample.astype(np.float64) - MEDIUM).mean()
    assert contrast > 0.75 * expected, (contrast, expected)
    assert (volume[inner] < MEDIUM - 0.005).mean() < 0.01
