"""The record tree of a .vol's index (each frame's index.json) read as plain JSON, without the
modules: a group is a dict of its "name" and its "value", a list of groups when it holds any."""


def groups(node, name):
    """Every group of the tree below node (node itself included) named name, depth first."""
    found = []
    if isinstance(node, dict):
        if node.get("name") == name:
            found.append(node)
        if isinstance(node.get("value"), list):
            for child in node["value"]:
                found += groups(child, name)
    return found


def child(node, name):
    """The first group of node's own value named name."""
    return next(group for group in node["value"] if group.get("name") == name)
