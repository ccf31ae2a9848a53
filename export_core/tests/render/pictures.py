"""Independent reading of exported pictures and movie frames (PIL, tifffile, NumPy).

Arguments: one command and its files; one JSON object is printed.
  describe <png>             size, mode, lowest alpha, mean grey level
  mirrored <png> <tiff>      whether the TIFF's rows are the PNG's upside down
  difference <png> <png>     mean absolute difference of the red, green and blue levels
"""

import json
import sys

import numpy
import tifffile
from PIL import Image


def rgba(path):
    return numpy.asarray(Image.open(path).convert("RGBA")).astype(numpy.int32)


def main(argv):
    command = argv[1]
    if command == "describe":
        image = Image.open(argv[2])
        array = numpy.asarray(image.convert("RGBA"))
        print(json.dumps({"width": image.width, "height": image.height, "mode": image.mode,
                          "minAlpha": int(array[:, :, 3].min()), "mean": float(array[:, :, :3].mean())}))
    elif command == "mirrored":
        png = numpy.asarray(Image.open(argv[2]).convert("RGBA"))
        tiff = tifffile.imread(argv[3])
        print(json.dumps({"shape": list(tiff.shape), "mirrored": bool(numpy.array_equal(png[::-1], tiff)),
                          "same": bool(numpy.array_equal(png, tiff))}))
    elif command == "difference":
        first = rgba(argv[2])
        second = rgba(argv[3])
        same = first.shape == second.shape
        mean = float(numpy.abs(first[:, :, :3] - second[:, :, :3]).mean()) if same else -1.0
        print(json.dumps({"sameSize": same, "mean": mean}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
