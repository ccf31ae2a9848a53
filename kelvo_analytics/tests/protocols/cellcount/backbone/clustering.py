"""Clusters of images of similar mean intensity (two at most), each proposing values of the
segmentation parameter "threshold": the content of "clusters.json"."""
import os

import numpy

from backbone import common


def _text(name, value):
    return {"name": name, "displayname": "", "type": "string", "value": value}


def _string_list(name, display, values):
    return {"name": name, "displayname": display, "type": "group",
            "value": [{"name": "value", "displayname": "", "type": "string", "value": v} for v in values]}


def _int_list(name, display, values):
    return {"name": name, "displayname": display, "type": "group",
            "value": [{"name": "value", "displayname": "", "type": "int", "value": int(v)} for v in values]}


def cluster_object(names, means):
    order = numpy.argsort(means)
    representatives = [names[order[len(order) // 2]]]
    outliers = [names[order[0]], names[order[-1]]] if len(names) > 2 else []
    level = float(numpy.median(means)) if means else 0.0
    candidates = ["%.3g" % (level * f) for f in (0.5, 1.0, 1.5)]
    parameter = {"name": "segmentation_group_parameter", "displayname": "", "type": "group", "value": [
        _text("name", "threshold"), _text("display_name", "Threshold"),
        _string_list("values", "Values", candidates), _int_list("estimated", "Estimated", [1])]}
    return {"name": "clustering_info", "displayname": "", "type": "group", "value": [
        parameter, _string_list("images", "Images", names),
        _string_list("representatives", "Representatives", representatives),
        _string_list("outliers", "Outliers", outliers)]}


def clusters_document(images, progress=None):
    """The clusters of the images that exist, by their mean intensity."""
    names, means = [], []
    for index, image in enumerate(images):
        if os.path.isfile(image["path"]):
            names.append(os.path.basename(image["path"]))
            means.append(float(common.read_image(image["path"]).mean()))
        if progress:
            progress((index + 1) / max(len(images), 1))
    groups = []
    if names:
        split = numpy.mean(means)
        low = [i for i, m in enumerate(means) if m <= split]
        high = [i for i, m in enumerate(means) if m > split]
        groups = [g for g in (low, high) if g]
    clusters = [cluster_object([names[i] for i in g], [means[i] for i in g]) for g in groups]
    return {"name": "clustering_info_list", "displayname": "Clustering Info List", "type": "group",
            "value": clusters}
