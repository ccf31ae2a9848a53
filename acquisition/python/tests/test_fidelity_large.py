"""A cell of 17 um across with its nucleus, beside a small one, through the run command's script
away from the dish's centre: the two take the place of the dish's own cells around the run's
location. The large cell keeps its index step and its nucleus stands above the cytoplasm around it
(the medium's fit under a large cell once lifted and tilted it, leaving a dark nucleus in a lighter
ring)."""
import numpy as np
from scipy import ndimage

from test_fidelity import MEDIUM, acquire, cores

UM = 1e-6
CELL = 1.364
NUCLEUS = 1.384
# The run's voxels are 0.40 um wide.
VOXEL_UM = 0.4
# Off the field's middle and not symmetric about it: the large cell up and to the left, the small
# one down and to the right, both whole inside the field less its rim.
CELLS = [
    {"centre": [-2.5 * UM, 2.5 * UM, 0.0], "semi_axes": [8.5 * UM, 7.0 * UM, 4.0 * UM], "delta": CELL - MEDIUM},
    {"centre": [-2.5 * UM, 2.5 * UM, 0.0], "semi_axes": [3.4 * UM, 2.8 * UM, 2.0 * UM], "delta": NUCLEUS - CELL,
     "compartment": 1},
    {"centre": [7.5 * UM, -6.5 * UM, 0.0], "semi_axes": [3.5 * UM, 3.2 * UM, 3.0 * UM], "delta": CELL - MEDIUM},
    {"centre": [7.5 * UM, -6.5 * UM, 0.0], "semi_axes": [1.4 * UM, 1.3 * UM, 1.5 * UM], "delta": NUCLEUS - CELL,
     "compartment": 1},
]


def test_a_large_cell_and_its_nucleus_keep_their_contrast_away_from_the_centre(tmp_path):
    volume, sample = acquire(tmp_path, place="150,-90", cells=CELLS)
    rim = volume.shape[1] // 16
    inner = (slice(None), slice(rim, -rim), slice(rim, -rim))
    correlation = np.corrcoef(volume[inner].ravel(), sample[inner].ravel())[0, 1]
    assert correlation >= 0.7, correlation
    found = cores(sample, rim)
    assert len(found) == 2, "both cells are whole inside the field"
    for core in found:
        contrast = volume[core].mean() - MEDIUM
        expected = sample[core].mean() - MEDIUM
        assert 0.72 * expected < contrast < 1.25 * expected, (contrast, expected)
    # The large cell is at least 16 um across in the sample's own mid-plane.
    cells, _ = ndimage.label(sample - MEDIUM > 0.005)
    extents = [(where[2].stop - where[2].start) for where in ndimage.find_objects(cells)]
    assert max(extents) * VOXEL_UM >= 16.0, extents
    # Each nucleus stands above the cytoplasm around it (within 1.5 um of it).
    nuclei, _ = ndimage.label(sample > (CELL + NUCLEUS) / 2)
    for label in range(1, nuclei.max() + 1):
        nucleus = nuclei == label
        ring = ndimage.binary_dilation(nucleus, iterations=4) & ~nucleus & (sample - MEDIUM > 0.005)
        assert volume[nucleus].mean() > volume[ring].mean() + 0.1 * (NUCLEUS - CELL), (
            volume[nucleus].mean(), volume[ring].mean())
    assert (volume[inner] < MEDIUM - 0.005).mean() < 0.01
