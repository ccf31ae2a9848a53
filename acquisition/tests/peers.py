"""Independent peers of the focus models, called by the tests with raw float64 files (native
byte order) in a temporary folder.

    peers.py tps CONTROLS QUERIES OUT   (CONTROLS: rows x, y, value; QUERIES: rows x, y)
"""

import sys

import numpy as np


def main(argv):
    mode = argv[1]
    if mode == "tps":
        from scipy.interpolate import RBFInterpolator

        controls = np.fromfile(argv[2], dtype=np.float64).reshape(-1, 3)
        queries = np.fromfile(argv[3], dtype=np.float64).reshape(-1, 2)
        spline = RBFInterpolator(controls[:, :2], controls[:, 2], kernel="thin_plate_spline")
        spline(queries).astype(np.float64).tofile(argv[4])
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
