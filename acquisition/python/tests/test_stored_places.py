"""A 3 x 2 grid scan on the bench instrument (ZVK2) off the dish's centre, at a place of no whole
micrometres, refractive index and the nuclei's stain, reconstructed and extracted. The stage moves
in whole micrometres: every frame's stored place (its location in its tile's .vol, on the plate)
is compared with where the bench's stage stood for it, and the tiles are stitched by those stored
places, at their own pixels, against the bench's own sample over the same area. The extraction's
fluorescence pictures, each tile's and the stitched one, show the volumes' field: they are
compared with the bench's nuclei over that field, at the volumes' voxel."""
import glob
import io
import json
import zipfile
from pathlib import Path

import numpy as np
import pytest
import tifffile

import bench_system as bench
from zv_vol_index import child, groups

# The location's offset from the dish's centre, metres: off-centre, unlike on the two axes, and
# no whole micrometre (nor are the tiles, 19.80 um apart).
PLACE = (-1236.7e-6, 583.3e-6)

# After the scan: where the stage stood and where the plate puts the well's centre and the
# location, and the bench's own sample.
AFTER = """
    np.save(os.path.join(OUT, "places.npy"), np.array(places))
    # The plate's stage position of the location's well centre: stored places are offsets from it.
    centre = D.Location(D.WellAddress(0, 0), D.Position(meters(0.0), meters(0.0), meters(0.0)))
    np.save(os.path.join(OUT, "well_centre.npy"), np.array(ts.plate_position(dish, centre)[:2]))
    np.save(os.path.join(OUT, "planned.npy"), np.array(ts.plate_position(dish, location)[:2]))
    np.save(os.path.join(OUT, "pixel.npy"), np.array(ts.bench_pixel()))
    # The bench's own sample around the tiles' middle, wide enough for the whole grid: its index
    # on the volumes' voxel, projected, and its cells and nuclei.
    import runpy
    _, voxel = runpy.run_path(SCRIPT)["stored_volume"](archive)
    np.save(os.path.join(OUT, "voxel.npy"), np.array(voxel))
    tiles = np.array(places[-6:])
    middle = list(tiles.mean(axis=0))
    np.save(os.path.join(OUT, "middle.npy"), np.array(middle))
    side = int(round(80e-6 / voxel[2]))
    truth = ts.bench_index([40, side, side], [0.5e-6, voxel[1], voxel[2]], False, middle)
    np.save(os.path.join(OUT, "truth_projection.npy"), truth.max(axis=0))
    with open(os.path.join(OUT, "cells.json"), "w") as file:
        json.dump(ts.bench_cells(middle), file)
"""


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """One grid scan for the whole file: its folder."""
    folder = tmp_path_factory.mktemp("places")
    script = Path(__file__).resolve().parents[3] / "scripts" / "emulated_acquisition.py"
    bench.grid_scan(folder, AFTER, 3, 2, PLACE, SCRIPT=str(script))
    return folder


def correlation(a, b):
    value = np.corrcoef(np.ravel(a), np.ravel(b))[0, 1]
    return value


def tile_files(folder):
    """The tiles' .vol files in the grid's order."""
    files = sorted(glob.glob(str(folder / "grid_vol_files" / "*_gridscan*.vol")),
                   key=lambda name: int(name.rsplit("gridscan", 1)[1].split(".")[0]))
    assert len(files) == 6, files
    return files


def stored_frames(vol):
    """Every stored file of a .vol, read with zipfile: its kind, its location's offset (x, y) from
    the well's centre in metres, and its bytes."""
    frames = []
    with zipfile.ZipFile(vol) as archive:
        for name in sorted(archive.namelist()):
            if not name.endswith("/index.json"):
                continue
            frame = name.rsplit("/", 1)[0]
            for record in groups(json.loads(archive.read(name)), "file"):
                [location] = groups(record, "location")
                [offset] = [group for group in location["value"] if group.get("name") == "position"]
                frames.append((child(record, "frame_datatype")["value"],
                               (float(child(offset, "width")["value"]), float(child(offset, "height")["value"])),
                               archive.read(f"{frame}/{child(record, 'path')['value']}")))
    return frames


def tiles_of(folder):
    """Per tile in the grid's order: its stored place on the stage (the one place of all its
    files, metres), its volume's projection (stored order, the apodised border cropped) and its
    stain's page (stored order)."""
    centre = np.load(folder / "well_centre.npy")
    tiles = []
    for vol in tile_files(folder):
        frames = stored_frames(vol)
        places = {offset for _, offset, _ in frames}
        assert len(places) == 1, (vol, places)
        place = centre + np.array(places.pop())
        volume = stain = None
        for kind, _, data in frames:
            with tifffile.TiffFile(io.BytesIO(data)) as tiff:
                if kind == "rivolume":
                    counts = tiff.asarray().astype(np.float64)
                    low, high = tiff.pages[0].tags[65000].value
                    volume = low + counts / 65535.0 * (high - low)
                elif kind == "fluorescence":
                    stain = tiff.asarray().astype(np.float64)
        assert volume is not None and stain is not None, vol
        planes = volume.shape[0] // 2
        border = volume.shape[1] // 16
        # The projection of the archive's own planes (8 on either side of the middle).
        projection = volume[planes - 8:planes + 9, border:-border, border:-border].max(axis=0)
        tiles.append((place, projection, stain))
    return tiles


def stitch(pictures, places, pixel, shape, middle):
    """The pictures (stored order, each centred on its place, rows along +y) on one canvas of
    shape centred on middle, each sampled bilinearly at the canvas's pixels; overlaps averaged."""
    rows, columns = shape
    canvas = np.zeros(shape)
    weight = np.zeros(shape)
    y = (np.arange(rows) - rows // 2)[:, None] * pixel + middle[1]
    x = (np.arange(columns) - columns // 2)[None, :] * pixel + middle[0]
    for picture, place in zip(pictures, places):
        height, width = picture.shape
        t = np.broadcast_to((y - place[1]) / pixel + height // 2, shape)
        s = np.broadcast_to((x - place[0]) / pixel + width // 2, shape)
        inside = (t >= 0) & (t <= height - 1) & (s >= 0) & (s <= width - 1)
        t0 = np.clip(np.floor(t).astype(int), 0, height - 2)
        s0 = np.clip(np.floor(s).astype(int), 0, width - 2)
        ft = t - t0
        fs = s - s0
        value = ((1 - ft) * (1 - fs) * picture[t0, s0] + (1 - ft) * fs * picture[t0, s0 + 1]
                 + ft * (1 - fs) * picture[t0 + 1, s0] + ft * fs * picture[t0 + 1, s0 + 1])
        canvas[inside] += value[inside]
        weight[inside] += 1
    covered = weight > 0
    canvas[covered] /= weight[covered]
    return canvas, covered


def test_every_stored_place_is_where_the_stage_stood_for_the_frame(run):
    places = np.load(run / "places.npy")
    tiles = tiles_of(run)
    stored = np.array([place for place, _, _ in tiles])
    # The bench's stage at the six tiles, in the grid's order: the last six places it stood at.
    stood = places[-6:]
    assert np.abs(stored - stood).max() < 0.05e-6, (stored - stood) * 1e6
    # The stage stands at whole micrometres; the plate puts the location at none, so that a place
    # stored as asked for would be found off.
    planned = np.load(run / "planned.npy") * 1e6
    assert np.all(np.abs(planned - np.round(planned)) > 0.1), planned
    assert np.all(np.abs(stood * 1e6 - np.round(stood * 1e6)) < 1e-3), stood * 1e6
    # Six places, each tile's own.
    assert len({tuple(np.round(place * 1e7)) for place in stored}) == 6, stored * 1e6


def test_the_grid_stitched_by_its_stored_places_is_the_dish(run):
    tiles = tiles_of(run)
    places = [place for place, _, _ in tiles]
    middle = np.load(run / "middle.npy")
    voxel = np.load(run / "voxel.npy")
    truth = np.load(run / "truth_projection.npy").astype(np.float64)
    index, covered = stitch([projection for _, projection, _ in tiles], places, voxel[2], truth.shape, middle)
    found = correlation(index[covered], truth[covered])
    assert found >= 0.9, found
    # Mirrored, the cells are elsewhere.
    assert correlation(index[covered], truth[::-1, :][covered]) < found - 0.2
    assert correlation(index[covered], truth[:, ::-1][covered]) < found - 0.2

    pixel = float(np.load(run / "pixel.npy"))
    cells = json.loads((run / "cells.json").read_text())
    side = int(round(80e-6 / pixel))
    stain, covered = stitch([page for _, _, page in tiles], places, pixel, (side, side), middle)
    expected = bench.nuclei(cells, (side, side), pixel)
    found = correlation(stain[covered], expected[covered])
    assert found >= 0.95, found
    assert correlation(stain[covered], expected[::-1, :][covered]) < found - 0.3


def extracted(folder, pattern):
    [file] = glob.glob(str(folder / "grid_extracted_data" / pattern))
    return tifffile.imread(file).astype(np.float64)


def test_the_extracted_fluorescence_pictures_show_the_volumes_field(run):
    places = np.load(run / "places.npy")[-6:]
    middle = np.load(run / "middle.npy")
    voxel = float(np.load(run / "voxel.npy")[2])
    cells = json.loads((run / "cells.json").read_text())
    for index, place in enumerate(places):
        # Each tile's picture, written in the frames' row order (row 0 at the stage's largest y).
        picture = extracted(run, f"Fluo/Grid_wellA1_gridscan{index}_DAPI.tiff")
        assert picture.shape == (56, 56), picture.shape
        expected = bench.nuclei(cells, picture.shape, voxel, shift=place - middle)[::-1, :]
        assert expected.max() > 0, index
        found = correlation(picture, expected)
        assert found >= 0.9, (index, found)
        # Mirrored or shifted by a tenth of the field, the nuclei are elsewhere.
        assert correlation(picture, expected[::-1, :]) < found - 0.3, index
        assert correlation(picture, expected[:, ::-1]) < found - 0.3, index
        assert correlation(picture, np.roll(expected, 6, axis=1)) < found - 0.2, index
    # The stitched picture, over the grid's area around the tiles' middle.
    stitched = extracted(run, "Stitched/Grid_wellA1_DAPI_stitched.tiff")
    expected = bench.nuclei(cells, stitched.shape, voxel)[::-1, :]
    found = correlation(stitched, expected)
    assert found >= 0.9, found
    assert correlation(stitched, expected[::-1, :]) < found - 0.3
    assert correlation(stitched, expected[:, ::-1]) < found - 0.3
