"""One label mask per input image, named like the image: through the external segmentation
program when "--cp_path" names one, otherwise with a threshold ("threshold" parameter, else the
image's mean) and scipy.ndimage's labelling."""
import os
import subprocess
import sys

import numpy
import scipy.ndimage
import tifffile

from backbone import common


def label_here(image, threshold):
    labels, count = scipy.ndimage.label(image > threshold)
    return labels.astype(numpy.uint16), count


def main():
    args = common.start("processing_masks")
    images, _ = common.read_input(args.input)
    os.makedirs(args.output, exist_ok=True)
    for index, image in enumerate(images):
        target = os.path.join(args.output, os.path.basename(image["path"]))
        if args.cp_path and os.path.isfile(args.cp_path):
            result = subprocess.run([args.cp_path, "--image", image["path"], "--output", target],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                print("error$segmentation failed for %s: %s" % (image["path"], result.stderr.strip()), flush=True)
                return 3
            count = int(result.stdout.strip() or 0)
        else:
            pixels = common.read_image(image["path"]).astype(numpy.float64)
            threshold = float(args.params.get("threshold", pixels.mean()))
            labels, count = label_here(pixels, threshold)
            tifffile.imwrite(target, labels)
        common.info("%s: %d objects%s" % (common.image_name(image["path"]), count, " (preview)" if args.preview else ""))
        common.progress((index + 1) / max(len(images), 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
