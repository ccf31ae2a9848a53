"""The clustering step: lists the images of the input that exist, with their sizes
("prepared.json"), and groups them into clusters of similar mean intensity ("clusters.json").
KELVO_TEST_CLUSTERS=<file> writes that file's content as "clusters.json" instead."""
import json
import os
import sys

from backbone import clustering
from backbone import common


def main():
    args = common.start("data_preparation")
    images, _ = common.read_input(args.input)
    found = []
    for image in images:
        if os.path.isfile(image["path"]):
            shape = common.read_image(image["path"]).shape
            found.append({"name": common.image_name(image["path"]), "shape": list(shape)})
    document = clustering.clusters_document(images, common.progress)
    if args.output:
        os.makedirs(args.output, exist_ok=True)
        common.write_text(os.path.join(args.output, "prepared.json"), json.dumps({"images": found}))
        given = os.environ.get("KELVO_TEST_CLUSTERS")
        if given:
            with open(given, encoding="utf-8") as source:
                text = source.read()
        else:
            text = json.dumps(document)
        common.write_text(os.path.join(args.output, "clusters.json"), text)
    common.info("Prepared %d images in %d clusters" % (len(found), len(document["value"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
