"""The run command's script at the application configuration's defaults (1024 x 1024 holograms,
volumes of 96 x 512 x 512, its own regularisation): the instrument calibrates, acquires,
reconstructs and extracts, and the stored volume is the emulated sample's (fullsize.py)."""
from fullsize import check_full_size_run, full_size


@full_size
def test_the_configurations_own_sizes_give_the_samples_volume(tmp_path):
    check_full_size_run(tmp_path, 0, 600)
