"""Synthetic inputs of the module tests, built with NumPy: off-axis holograms of a smooth phase
object, their stacks, the reconstruction records that match them, and refractive-index volumes."""
import numpy as np

from DefinitionsPy import (AlgorithmSettings, BandPass1024, CameraPixelSize, FourierFilter, HoloDimensions,
                           MipSettings, ReconstructionData, ReconstructionSettings, RegularizationSettings,
                           TargetDimensions)
from FrameStorePy import HoloStack, RIVol, VoxelSize
from PropertiesPy import RI, Dim2DProperty, meters

HOLO = 128
FIELD = 64
DEPTH = 8
# The carrier in frequency steps of the hologram, and the band-pass around it on the 1024 grid.
K0 = 20
K1 = 24
BANDPASS_RADIUS = 96.0
WAVELENGTH = 5.3e-7
PIXEL = 5.5e-6


def hologram(height=1.0, rows=HOLO, columns=HOLO):
    """An 8-bit off-axis hologram [row, column]: a reference wave of carrier (K0, K1) and an object
    wave of half its amplitude carrying a Gaussian phase bump of the given height."""
    r, c = np.mgrid[0:rows, 0:columns].astype(np.float64)
    x = (r - rows * 0.5) / (rows * 0.15)
    y = (c - columns * 0.45) / (columns * 0.18)
    phase = height * np.exp(-(x * x + y * y))
    carrier = -2.0 * np.pi * (K0 * r / rows + K1 * c / columns)
    re = np.cos(carrier) + 0.5 * np.cos(phase)
    im = np.sin(carrier) + 0.5 * np.sin(phase)
    return np.rint(100.0 * (re * re + im * im)).astype(np.uint8)


def bandpass():
    return BandPass1024(float(K0), float(K1), BANDPASS_RADIUS)


def holo_stack(count=3):
    """count holograms of bumps of growing height; the frame's array is [slice, row, column]."""
    planes = np.stack([hologram(0.8 + 0.2 * k) for k in range(count)])
    return HoloStack(planes, bandpass())


def reconstruction_data():
    return ReconstructionData(HoloDimensions(HOLO, HOLO), FourierFilter(0.0, 0.0, 0.0), 0.0, RI(1.33), "Water", 40.0,
                              meters(WAVELENGTH), CameraPixelSize(meters(PIXEL), meters(PIXEL)), bandpass())


def reconstruction_settings(target=(FIELD, FIELD, DEPTH), rytov=(FIELD, FIELD)):
    return ReconstructionSettings(0.1, 100, TargetDimensions(*target), meters(1e-7), 1, 0.0, 3.0, 0.2, 0.3, 0.4,
                                  Dim2DProperty(rytov[0], rytov[1], "rytov_dimensions", "Rytov dimensions"))


def algorithm_settings():
    """The records above, without regularisation."""
    regularization = RegularizationSettings(False, RI(1.33), 1e-6, 0, 0, 128.0, -16, 10, 0.125, 0.125, False)
    return AlgorithmSettings(reconstruction_data(), reconstruction_settings(), regularization, MipSettings(0, DEPTH - 1))


def ri_volume(data, cls=RIVol, medium=1.33):
    """A volume of the array [x, y, z] with the given mounting-medium index in its record (a
    volume is built from its array [z, y, x])."""
    data = np.asarray(data, np.float32).transpose(2, 1, 0)
    return cls(data, VoxelSize(1.9e-7, 1.9e-7, 4e-7), data.shape[0], "water", medium, float(data.min()),
               float(data.max()), False, False, 12, 6.0)


def cube(shape, background, inside):
    """An array [x, y, z] of background with a small centred cube of another value."""
    x, y, z = np.meshgrid(*(np.arange(n) for n in shape), indexing="ij")
    inner = (abs(x - shape[0] // 2) < 5) & (abs(y - shape[1] // 2) < 5) & (abs(z - shape[2] // 2) < 2)
    return np.where(inner, inside, background).astype(np.float32)
