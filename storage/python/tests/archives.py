"""What the StoragePy tests build archives from: the four records of a new acquisition and a
small refractive-index volume."""
import numpy as np

from DefinitionsPy import (AcquisitionSettings, AlgorithmSettings, HardwareAutofocusSettings, LocationList,
                           ParametrizedAreaList, WellPlate, make_microscope_description, setup_standard_folders)
from FrameStorePy import RIVol, VoxelSize
from PropertiesPy import RI, meters, seconds

SIZE = 16
DEPTH = 4


def child(group, name):
    return next(c for c in group.value if c.name == name)


def small_volumes():
    """The default algorithm settings with volumes of 16 x 16 x 4 voxels (cropped by 2 voxels)."""
    setup_standard_folders(False)
    algorithm = AlgorithmSettings.from_files()
    settings = algorithm.reconstructionSettings
    dims = child(settings, "target_dims")
    dims.x.value, dims.y.value, dims.z.value = SIZE, SIZE, DEPTH
    child(settings, "apodization").value = 0.125
    return algorithm


def records(path):
    """Microscope description, acquisition settings, algorithm and hardware-autofocus settings."""
    acquisition = AcquisitionSettings(measurement_period=seconds(2), measurement_number=1, last_known_cycle=0,
                                      mounting_medium_name="water", mounting_medium_ri=RI(1.33),
                                      force_calibration=False, save_path=str(path), locations=LocationList(),
                                      wellplate=WellPlate(), do_autofocus=False, areas=ParametrizedAreaList())
    return (make_microscope_description("ZV09", "S-17", "2.1", 4), acquisition, small_volumes(),
            HardwareAutofocusSettings(6, 3, meters(2e-7), 0.5, [1.0, 0.0]))


def volume():
    """An RI volume at time 0 of 16 x 16 x 4 voxels, its values a ramp from 1.33 to 1.45."""
    data = np.linspace(1.33, 1.45, SIZE * SIZE * DEPTH, dtype=np.float32).reshape(DEPTH, SIZE, SIZE)
    return RIVol(data, VoxelSize(1e-7, 1e-7, 2e-7), DEPTH, "water", 1.33, 1.33, 1.45, False, False, 90, 100.0)
