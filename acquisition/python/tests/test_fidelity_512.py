"""The run command's script with 512 x 512 holograms and the application configuration's own
volumes (96 x 512 x 512) and regularisation: the instrument calibrates, acquires, reconstructs and
extracts, and the stored volume is the emulated sample's (fullsize.py)."""
from fullsize import check_full_size_run, full_size


@full_size
def test_holograms_of_512_pixels_give_the_samples_volume(tmp_path):
    check_full_size_run(tmp_path, 512, 600)
