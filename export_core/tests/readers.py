"""The independent readers of the exported files: tifffile for TIFF, PIL for PNG, NumPy for raw.

Each argument names one file, a raw file with its element type and shape as
"<path>=<dtype>:<extent>,<extent>,...". One JSON object per file is printed, one per line:
its path, what the reader saw, and the elements (all of them for small files; for larger ones
the first element of each page, which is each slice of a stack).
"""

import json
import sys

import numpy
import tifffile
from PIL import Image

SMALL = 4096


def elements(array):
    flat = array.reshape(-1)
    result = {"firstOfPage": [page.reshape(-1)[0].item() for page in array] if array.ndim >= 3 else []}
    if flat.size <= SMALL:
        result["values"] = flat.tolist()
    return result


def tiff(path):
    with tifffile.TiffFile(path) as tif:
        pages = list(tif.pages)
        array = tif.asarray()
        first = pages[0]
        described = {
            "pages": len(pages),
            "pageShapes": [list(page.shape) for page in pages],
            "dtype": str(array.dtype),
            "shape": list(array.shape),
            "photometric": first.photometric.name,
            "samplesPerPixel": first.samplesperpixel,
            "orientation": int(first.tags["Orientation"].value) if "Orientation" in first.tags else 0,
        }
    if len(pages) == 1:
        array = array.reshape((1,) + array.shape)
    described.update(elements(array))
    return described


def png(path):
    with Image.open(path) as image:
        image.load()
        described = {"format": image.format, "mode": image.mode, "size": list(image.size)}
        array = numpy.asarray(image)
    described["shape"] = list(array.shape)
    described.update(elements(array.reshape((1,) + array.shape)))
    return described


def raw(path, kind):
    dtype, shape = kind.split(":")
    shape = [int(extent) for extent in shape.split(",")]
    data = numpy.fromfile(path, dtype=numpy.dtype(dtype).newbyteorder("<"))
    described = {"bytes": data.nbytes, "count": int(data.size)}
    if data.size == int(numpy.prod(shape)):
        described.update(elements(data.reshape([1] + shape if len(shape) < 3 else shape)))
    return described


def main():
    for argument in sys.argv[1:]:
        path, _, kind = argument.partition("=")
        try:
            if kind:
                described = raw(path, kind)
            elif path.endswith(".png"):
                described = png(path)
            else:
                described = tiff(path)
        except Exception as error:  # the test reports what the reader refused
            described = {"error": "%s: %s" % (type(error).__name__, error)}
        described["path"] = path
        print(json.dumps(described))


if __name__ == "__main__":
    main()
