"""Independent peers of the hologram and filter steps, called by the tests with raw float32
files (row-major, native byte order) in a temporary folder.

    peers.py convolve IMAGE KERNEL OUT IMAGE_DIMS KERNEL_DIMS   (dims as "a,b,c")
    peers.py unwrap WRAPPED OUT ROWS,COLS
    peers.py threshold otsu|yen COUNTS OUT FIRST_CENTRE STEP   (OUT: one float64)
    peers.py spectrum HOLOGRAM OUT ROWS,COLS LOWER UPPER   (the spectrum picture, as floats)
"""

import sys

import numpy as np


def dims(text):
    return tuple(int(v) for v in text.split(","))


def main(argv):
    mode = argv[1]
    if mode == "convolve":
        from scipy import ndimage

        image = np.fromfile(argv[2], dtype=np.float32).reshape(dims(argv[5])).astype(np.float64)
        kernel = np.fromfile(argv[3], dtype=np.float32).reshape(dims(argv[6])).astype(np.float64)
        ndimage.convolve(image, kernel, mode="wrap").astype(np.float32).tofile(argv[4])
    elif mode == "unwrap":
        from skimage.restoration import unwrap_phase

        wrapped = np.fromfile(argv[2], dtype=np.float32).reshape(dims(argv[4])).astype(np.float64)
        unwrap_phase(wrapped).astype(np.float32).tofile(argv[3])
    elif mode == "threshold":
        from skimage.filters import threshold_otsu, threshold_yen

        counts = np.fromfile(argv[3], dtype=np.float32).astype(np.float64)
        centres = float(argv[5]) + float(argv[6]) * np.arange(counts.size)
        method = threshold_otsu if argv[2] == "otsu" else threshold_yen
        np.array([method(hist=(counts, centres))], dtype=np.float64).tofile(argv[4])
    elif mode == "spectrum":
        hologram = np.fromfile(argv[2], dtype=np.float32).reshape(dims(argv[4])).astype(np.float64)
        modulus = np.abs(np.fft.fft2(hologram)) / np.sqrt(hologram.size)
        logarithm = np.log(np.clip(modulus, float(argv[5]), float(argv[6])))
        scaled = 255.0 * (logarithm - logarithm.min()) / (logarithm.max() - logarithm.min())
        np.fft.fftshift(np.trunc(scaled)).astype(np.float32).tofile(argv[3])
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
