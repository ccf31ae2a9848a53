"""Lists the input images with their mean intensity ("preprocessed.json"); in preview mode the
file says so."""
import json
import os
import sys

from backbone import common


def main():
    args = common.start("preprocessing")
    images, _ = common.read_input(args.input)
    listed = []
    for index, image in enumerate(images):
        listed.append({"name": os.path.basename(image["path"]),
                       "mean": float(common.read_image(image["path"]).mean())})
        common.progress((index + 1) / max(len(images), 1))
    os.makedirs(args.output, exist_ok=True)
    common.write_text(os.path.join(args.output, "preprocessed.json"),
                      json.dumps({"images": listed, "preview": args.preview}))
    common.info("Preprocessed %d images%s" % (len(listed), " (preview)" if args.preview else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
