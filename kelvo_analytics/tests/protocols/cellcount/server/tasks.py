"""The task resources of the package's server: a POST to a computation route creates a task, whose
status, cancel and result resources the client then uses; a finished segmentation task stores a
new result, with its population, in the segmentation file as a real server does.

How each task goes is read, when it is created, from the JSON file named by
KELVO_TEST_SERVER_SCRIPT (an absent file or member takes the default):
- "statuses" (["done"]): the status of each status request after the first, which answers
  "pending" (the task was just created); the last one is repeated;
- "result" ({}): the object of the result resource; "error" (""): its "error" member when the
  status is "error";
- "store" (true): a segmentation task that ends with a status other than "error" or "cancelled"
  writes its result into the segmentation file;
- "post_delay" (0): seconds before the creation is answered; "post_wait" (""): a file whose
  existence the creation's answer waits for (at most a minute);
- "vanish" (false): after the first status request the task's resources close the connection
  without answering, as a server that has died.
A PUT on the cancel resource makes every later status request answer "cancelled".
"""
import datetime
import itertools
import json
import os
import sqlite3
import threading
import time

ROUTES = {
    "/fluo/preview/select_images": None,
    "/fluo/compute/automated": "Fluo",
    "/fluo/compute/manual": "Fluo",
    "/mip/compute/automated": "MIP",
}
UNFINISHED = ("pending", "running", "cancel-pending")


def _script():
    path = os.environ.get("KELVO_TEST_SERVER_SCRIPT")
    if not path or not os.path.isfile(path):
        return {}
    with open(path, encoding="utf-8") as source:
        return json.load(source)


class Task:
    def __init__(self, number, route, body, script):
        self.number = number
        self.route = route
        self.body = body
        self.statuses = list(script.get("statuses", ["done"])) or ["done"]
        self.result = script.get("result", {})
        self.error = script.get("error", "")
        self.store = script.get("store", True)
        self.vanish = script.get("vanish", False)
        self.requests = 0
        self.cancelled = False
        self.stored = None
        self.last = "pending"

    def links(self):
        base = "/tasks/%d" % self.number
        return {"cancel": {"href": base + "/cancel"}, "result": {"href": base + "/result"}}


class Tasks:
    def __init__(self, seg_path, protocol):
        self.seg_path = seg_path
        self.protocol = protocol
        self.lock = threading.Lock()
        self.numbers = itertools.count(1)
        self.tasks = {}

    def create(self, route, body):
        """(answer object, seconds to wait before answering, file to wait for), or None for an
        unknown route."""
        if route not in ROUTES:
            return None
        script = _script()
        with self.lock:
            task = Task(next(self.numbers), route, body, script)
            self.tasks[task.number] = task
        answer = {"_links": {"task": {"href": "/tasks/%d" % task.number}}}
        return answer, float(script.get("post_delay", 0)), script.get("post_wait", "")

    def _task(self, path):
        parts = path.strip("/").split("/")
        if len(parts) < 2 or parts[0] != "tasks" or not parts[1].isdigit():
            return None, None
        with self.lock:
            return self.tasks.get(int(parts[1])), parts[2:]

    def get(self, path):
        """The answer object; None for an unknown resource; "vanish" for no answer at all."""
        task, rest = self._task(path)
        if task is None:
            return None
        with self.lock:
            if task.vanish and task.requests > 0:
                return "vanish"
            if rest == []:
                status = self._status(task)
                return {"status": status, "_links": task.links()}
            if rest == ["result"]:
                if task.last == "error":
                    return {"error": task.error}
                answer = dict(task.result)
                if task.stored is not None:
                    answer["result_id"] = task.stored
                return answer
        return None

    def cancel(self, path):
        task, rest = self._task(path)
        if task is None or rest != ["cancel"]:
            return None
        with self.lock:
            task.cancelled = True
        return {}

    def _status(self, task):
        task.requests += 1
        if task.cancelled:
            status = "cancelled"
        elif task.requests == 1:
            status = "pending"
        else:
            status = task.statuses[min(task.requests - 2, len(task.statuses) - 1)]
            if status not in UNFINISHED and status not in ("error", "cancelled"):
                self._finish(task)
        task.last = status
        return status

    def _finish(self, task):
        kind = ROUTES[task.route]
        if kind is None or not task.store or task.stored is not None:
            return
        task.stored = store_result(self.seg_path, self.protocol, task.body, kind)


def _insert(connection, table, values):
    columns = [row[1] for row in connection.execute("PRAGMA table_info(%s)" % table)]
    names = [name for name in values if name in columns]
    connection.execute(
        "INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(names), ", ".join("?" * len(names))),
        [values[name] for name in names])


def store_result(seg_path, protocol, body, kind):
    """A new segmentation_result row for the task's body and its population "Cell"; its id."""
    cycles = body.get("cycle_range", {})
    connection = sqlite3.connect(seg_path, timeout=30)
    try:
        with connection:
            parent = body.get("parent_id")
            if parent is not None and connection.execute(
                    "SELECT 1 FROM segmentation_result WHERE id = ?", (parent,)).fetchone() is None:
                parent = None
            _insert(connection, "segmentation_result", {
                "name": body.get("name", ""),
                "protocol": protocol.get("protocol_uuid", ""),
                "protocol_name": protocol.get("protocol_name", ""),
                "protocol_version": protocol.get("protocol_version_major", 1),
                "protocol_version_minor": protocol.get("protocol_version_minor", 0),
                "cycle_first": cycles.get("first", 0),
                "cycle_last": cycles.get("last", 0),
                "cycle_stride": cycles.get("stride", 1),
                "date": datetime.datetime.now().strftime("%Y-%m-%dT%H:%M:%S"),
                "software_name": "Cell count server",
                "software_version": "1.0.0",
                "build_number": protocol.get("build_number", 0),
                "parent_id": parent,
                "protocol_type": kind,
            })
            result = connection.execute("SELECT MAX(id) FROM segmentation_result").fetchone()[0]
            _insert(connection, "population", {
                "id": 0, "name": "Cell", "metric_export_name": "Cell", "result_id": result,
                "individual_cells": 1, "compute_count": 1,
            })
        return result
    finally:
        connection.close()


def pause(seconds, gate=""):
    if seconds > 0:
        time.sleep(seconds)
    end = time.monotonic() + 60
    while gate and not os.path.exists(gate) and time.monotonic() < end:
        time.sleep(0.01)
