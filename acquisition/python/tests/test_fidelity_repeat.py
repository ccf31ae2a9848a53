"""Two runs of the run command's script at one place: each shot has noise of its own, so their
holograms differ; their calibrations and volumes must not. A run whose calibration converged
elsewhere gave indices far outside the sample's."""
import numpy as np

from test_fidelity import MEDIUM, acquire


def test_a_second_run_at_the_same_place_gives_the_same_volume(tmp_path):
    for name in ("first", "second"):
        (tmp_path / name).mkdir()
    volume, sample = acquire(tmp_path / "first")
    again, _ = acquire(tmp_path / "second")
    rim = volume.shape[1] // 16
    inner = (slice(None), slice(rim, -rim), slice(rim, -rim))
    correlation = np.corrcoef(volume[inner].ravel(), again[inner].ravel())[0, 1]
    assert correlation >= 0.95, correlation
    for stored in (volume, again):
        assert MEDIUM - 0.02 < stored[inner].min() and stored[inner].max() < sample.max() + 0.02, (
            stored[inner].min(), stored[inner].max())
