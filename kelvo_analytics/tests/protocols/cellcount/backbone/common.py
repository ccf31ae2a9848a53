"""What every step of the test package shares: the start-up script, the command line, the test
switches, the input record and the images."""
import argparse
import json
import os
import runpy
import subprocess
import sys
import time


def _write_aside(path, text):
    temporary = path + ".part"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


def start(step):
    """Runs the start-up script, reads the command line and applies the test switches; returns
    the parsed arguments."""
    init_script = os.environ.get("KELVO_INIT_SCRIPT")
    if init_script and os.path.isfile(init_script):
        runpy.run_path(init_script)
    parser = argparse.ArgumentParser(prog=step)
    parser.add_argument("--input")
    parser.add_argument("--output")
    parser.add_argument("--user_param", nargs=2, action="append", default=[], metavar=("NAME", "VALUE"))
    parser.add_argument("--preview", action="store_true")
    parser.add_argument("--metrics", action="store_true")
    parser.add_argument("--cp_path")
    parser.add_argument("--seg_path")
    parser.add_argument("--port", type=int)
    args, extra = parser.parse_known_args()
    args.extra = extra
    args.params = dict(args.user_param)
    _apply_switches(step, args)
    return args


def _switch_file(step, name):
    """The file a switch names, "{step}" replaced by the step's name; None when unset."""
    value = os.environ.get(name)
    return value.replace("{step}", step) if value else None


def _apply_switches(step, args):
    env = os.environ
    if env.get("KELVO_TEST_PID"):
        _write_aside(_switch_file(step, "KELVO_TEST_PID"), str(os.getpid()))
    if env.get("KELVO_TEST_SPAWN"):
        child = subprocess.Popen(
            [sys.executable, "-c", "import time\nwhile True: time.sleep(60)"],
            start_new_session=env.get("KELVO_TEST_SPAWN_SESSION") == "1")
        _write_aside(env["KELVO_TEST_SPAWN"], str(child.pid))
    if env.get("KELVO_TEST_DUMP"):
        dump = {"step": step, "argv": sys.argv, "cwd": os.getcwd(), "env": dict(env)}
        if args.input:
            images, masks = read_input(args.input)
            dump["input"] = {"images": images, "masks": masks}
        if env.get("KELVO_TEST_IMPORT"):
            module = __import__(env["KELVO_TEST_IMPORT"])
            dump["imported"] = getattr(module, "VALUE", None)
        _write_aside(_switch_file(step, "KELVO_TEST_DUMP"), json.dumps(dump))
    waits = env.get("KELVO_TEST_WAIT") and env.get("KELVO_TEST_WAIT_STEP", step) == step
    if waits:
        reset = env.get("KELVO_TEST_RESET")
        while not os.path.exists(env["KELVO_TEST_WAIT"]):
            if reset and os.path.exists(reset):
                print("progress$reset", flush=True)
                reset = None
            time.sleep(0.02)
    fails = env.get("KELVO_TEST_FAIL") and env.get("KELVO_TEST_FAIL_STEP", step) == step
    if fails and (not env.get("KELVO_TEST_FAIL_IF") or os.path.exists(env["KELVO_TEST_FAIL_IF"])):
        sys.exit(int(env["KELVO_TEST_FAIL"]))


def progress(ratio):
    print("progress$%g" % ratio, flush=True)


def info(text):
    print("info$" + text, flush=True)


def _children(node):
    value = node.get("value")
    return value if isinstance(value, list) else []


def _child_value(node, name, default=None):
    for child in _children(node):
        if child.get("name") == name:
            return child.get("value", default)
    return default


def read_input(path):
    """The input record: a list of {"path", "stdev", "time", "location_id"} images and of
    {"path", "name"} masks."""
    if not path:
        return [], []
    with open(path, encoding="utf-8") as source:
        record = json.load(source)
    if "data" in record and "meta" in record:
        record = record["data"]
    images, masks = [], []
    for child in _children(record):
        if child.get("name") == "images":
            for mip in _children(child):
                images.append({"path": _child_value(mip, "path", ""), "stdev": _child_value(mip, "stdev", 0.0),
                               "time": _child_value(mip, "time"), "location_id": _child_value(mip, "location_id", 0)})
        elif child.get("name") == "masks":
            for mask in _children(child):
                masks.append({"path": _child_value(mask, "path", ""), "name": mask.get("name", "")})
    return images, masks


def image_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def read_image(path):
    import numpy
    import tifffile
    return numpy.asarray(tifffile.imread(path))


def write_text(path, text):
    _write_aside(path, text)
    keep = os.environ.get("KELVO_TEST_KEEP")
    if keep:
        os.makedirs(keep, exist_ok=True)
        _write_aside(os.path.join(keep, os.path.basename(path)), text)
