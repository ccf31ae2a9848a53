"""A grid scan on the bench instrument (ZVK2) away from the dish's centre: 2 x 2 overlapping tiles
of one location, refractive index and the nuclei's stain, reconstructed and extracted. The
extraction's stitched projection is compared with the bench's own sample over the same area, as a
whole and along the tiles' borders, where a tile misplaced or mirrored against the stage's axes
breaks the cells; the stored stain of every tile (read with zipfile and tifffile, as the
archive holds it) is compared with the bench's projection of its nuclei at that tile's place."""
import io
import json
import zipfile
from pathlib import Path

import numpy as np
import pytest
import tifffile

import bench_system as bench

MEDIUM = 1.337
SCRIPT = Path(__file__).resolve().parents[3] / "scripts" / "emulated_acquisition.py"
# The location's offset from the dish's centre, metres.
PLACE = (412e-6, -237e-6)

# After the scan: the tiles' places, and the bench's own sample over the stitched area (around the
# tiles' middle) on the volumes' voxel, and each tile's cells and nuclei.
AFTER = """
    # The tiles: the last four places.
    tiles = np.array(places[-4:])
    np.save(os.path.join(OUT, "tiles.npy"), tiles)
    import runpy
    import tifffile
    _, voxel = runpy.run_path(SCRIPT)["stored_volume"](archive)
    np.save(os.path.join(OUT, "pixel.npy"), np.array(ts.bench_pixel()))
    mip = os.path.join(OUT, "grid_extracted_data", "Stitched", "Grid_wellA1_RI_MIP_stitched.tiff")
    side = tifffile.imread(mip).shape
    centre = list(tiles.mean(axis=0))
    truth = ts.bench_index([40, side[0], side[1]], [0.5e-6, voxel[1], voxel[2]], False, centre)
    np.save(os.path.join(OUT, "truth_projection.npy"), truth.max(axis=0))
    with open(os.path.join(OUT, "cells.json"), "w") as file:
        json.dump([ts.bench_cells(list(tile)) for tile in tiles], file)
"""


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """One grid scan for the whole file: its folder."""
    folder = tmp_path_factory.mktemp("grid")
    bench.grid_scan(folder, AFTER, 2, 2, PLACE, medium=MEDIUM, SCRIPT=str(SCRIPT))
    return folder


def correlation(a, b):
    return np.corrcoef(np.ravel(a), np.ravel(b))[0, 1]


def stitched(folder, kind):
    return tifffile.imread(folder / "grid_extracted_data" / "Stitched" / f"Grid_wellA1_{kind}_stitched.tiff")


def test_the_tiles_follow_the_stage_by_a_field_less_the_overlap_along_x_and_towards_negative_y(run):
    tiles = np.load(run / "tiles.npy")
    pixel = float(np.load(run / "pixel.npy"))
    # 256-pixel holograms, less the apodised sixteenth on each side and an eighth of overlap; the
    # emulated stage goes to whole micrometres.
    step = 256 * (1 - 2 / 16) * (1 - 0.125) * pixel
    assert np.allclose(tiles[1] - tiles[0], (step, 0.0), atol=1e-6), tiles
    assert np.allclose(tiles[2] - tiles[0], (0.0, -step), atol=1e-6), tiles
    assert np.allclose(tiles[3] - tiles[0], (step, -step), atol=1e-6), tiles


def test_the_stitched_projection_is_the_dish_over_the_area_and_across_the_tiles_borders(run):
    picture = stitched(run, "RI_MIP").astype(np.float64)
    # The extraction writes the stitched picture in the frames' row order (row 0 at the stage's
    # largest y); the truth comes in a stored page's order (row 0 at the smallest y).
    truth = np.load(run / "truth_projection.npy")[::-1, :].astype(np.float64)
    assert picture.shape == truth.shape
    whole = correlation(picture, truth)
    assert whole > 0.7, whole
    # The comparison tells a mirror, a transpose or a half-turn apart.
    for other in (truth[::-1, :], truth[:, ::-1], truth.T, truth[::-1, ::-1]):
        assert correlation(picture, other) < whole - 0.2, (correlation(picture, other), whole)
    # Along the tiles' borders (the overlap, the middle of the picture) the cells go on: a tile
    # misplaced or mirrored breaks them there.
    side = picture.shape[0]
    band = slice(side // 2 - side // 8, side // 2 + side // 8)
    for region in ((slice(None), band), (band, slice(None))):
        along = correlation(picture[region], truth[region])
        assert along > 0.7, (region, along)


def stored_stain(vol):
    """The stain's image of one tile's .vol, read with zipfile and tifffile: its one 8-bit page."""
    with zipfile.ZipFile(vol) as archive:
        for name in sorted(archive.namelist()):
            if name.endswith(".tiff"):
                with tifffile.TiffFile(io.BytesIO(archive.read(name))) as tiff:
                    if tiff.pages[0].dtype == np.uint8 and len(tiff.pages) == 1:
                        return tiff.asarray().astype(np.float64)
    raise AssertionError(f"{vol} holds no stain image")


def test_every_tiles_stored_stain_is_the_benchs_own_projection_of_its_nuclei(run):
    cells = json.loads((run / "cells.json").read_text())
    pixel = float(np.load(run / "pixel.npy"))
    # The tiles' files in the grid's order.
    for index, tile in enumerate(cells):
        picture = stored_stain(run / "grid_vol_files" / f"wellA1_loc01_gridscan{index + 1}.vol")
        # The frame's centre row rows // 2 is the page's rows // 2 - 1: the page a pixel along y.
        expected = bench.nuclei(tile, picture.shape, pixel, shift=(0.0, pixel))
        assert expected.max() > 0
        found = correlation(picture, expected)
        assert found > 0.97, (index, found)
        # Mirrored, the nuclei are elsewhere.
        assert correlation(picture, expected[::-1, :]) < 0.3, index
        assert correlation(picture, expected[:, ::-1]) < 0.3, index
