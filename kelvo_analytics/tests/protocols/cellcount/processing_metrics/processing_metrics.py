"""Per-object area (metric 3) and mean intensity (metric 20) of every image and its mask: the
table "cell_metrics.csv"."""
import os
import sys

import numpy
import scipy.ndimage

from backbone import common


def main():
    args = common.start("processing_metrics")
    images, masks = common.read_input(args.input)
    masks_by_name = {os.path.basename(m["path"]): m["path"] for m in masks}
    rows = ["Mask,Cell,3,20"]
    for index, image in enumerate(images):
        mask_path = masks_by_name.get(os.path.basename(image["path"]))
        if mask_path is None or not os.path.isfile(mask_path):
            continue
        pixels = common.read_image(image["path"]).astype(numpy.float64)
        labels = common.read_image(mask_path).astype(numpy.int64)
        ids = [int(i) for i in numpy.unique(labels) if i > 0]
        if ids:
            areas = scipy.ndimage.sum_labels(numpy.ones_like(pixels), labels, ids)
            means = scipy.ndimage.mean(pixels, labels, ids)
            for cell, area, mean in zip(ids, areas, means):
                rows.append('"%s",%d,%d,%.6g' % (common.image_name(image["path"]), cell, int(area), mean))
        common.progress((index + 1) / max(len(images), 1))
    os.makedirs(args.output, exist_ok=True)
    common.write_text(os.path.join(args.output, "cell_metrics.csv"), "\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
