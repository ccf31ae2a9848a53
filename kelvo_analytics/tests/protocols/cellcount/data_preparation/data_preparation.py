"""Lists the images of the input that exist, with their sizes."""
import json
import os
import sys

from backbone import common


def main():
    args = common.start("data_preparation")
    images, _ = common.read_input(args.input)
    found = []
    for index, image in enumerate(images):
        if os.path.isfile(image["path"]):
            shape = common.read_image(image["path"]).shape
            found.append({"name": common.image_name(image["path"]), "shape": list(shape)})
        common.progress((index + 1) / max(len(images), 1))
    if args.output:
        os.makedirs(args.output, exist_ok=True)
        common.write_text(os.path.join(args.output, "prepared.json"), json.dumps({"images": found}))
    common.info("Prepared %d images" % len(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
