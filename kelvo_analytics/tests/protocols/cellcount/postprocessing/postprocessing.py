"""One event per input image that has objects in its mask: the file "events.json"."""
import json
import math
import os
import sys

import numpy

from backbone import common


def _property(name, kind, value):
    return {"name": name, "displayname": "", "type": kind, "value": value}


def _population():
    """The number the engine gives the package's population: its place in the metadata's list,
    from 1, or 0, the default population, when the package declares none."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "metadata.json")
    with open(path, encoding="utf-8") as source:
        populations = json.load(source).get("populations")
    return 1 if populations else 0


def main():
    args = common.start("postprocessing")
    population = _population()
    images, masks = common.read_input(args.input)
    masks_by_name = {os.path.basename(m["path"]): m["path"] for m in masks}
    events = []
    for image in images:
        mask_path = masks_by_name.get(os.path.basename(image["path"]))
        if mask_path is None or not os.path.isfile(mask_path):
            continue
        count = len([i for i in numpy.unique(common.read_image(mask_path)) if i > 0])
        if count == 0:
            continue
        time = image["time"]
        timestamp = time if isinstance(time, (int, float)) and not math.isnan(time) else None
        events.append({"name": "event%d" % len(events), "displayname": "", "type": "group", "value": [
            _property("occurrence", "int", len(events)),
            _property("text", "string", "%d objects in %s" % (count, common.image_name(image["path"]))),
            _property("location", "int", int(image["location_id"] or 0)),
            _property("population", "int", population),
            _property("timestamp", "duration", timestamp),  # None: null, read back as NaN
            _property("color", "string", "#00ff00")]})
    # A preview keeps no events: it only shows the masks.
    if args.preview:
        events = []
    document = {"name": "events", "displayname": "", "type": "group", "value": events}
    os.makedirs(args.output, exist_ok=True)
    common.write_text(os.path.join(args.output, "events.json"), json.dumps(document))
    return 0


if __name__ == "__main__":
    sys.exit(main())
