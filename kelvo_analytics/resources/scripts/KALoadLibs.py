# Start-up script of protocol processes: every line of the library list file named by
# KELVO_LIBRARY_LIST (installed libraries, the application's Python bindings, its binaries) goes
# on the module search path, in the file's order.
import os
import sys


def _load_library_list():
    list_file = os.environ.get("KELVO_LIBRARY_LIST")
    if not list_file or not os.path.isfile(list_file):
        return
    with open(list_file, encoding="utf-8") as lines:
        for line in lines:
            folder = line.rstrip("\r\n")
            if folder and folder not in sys.path:
                sys.path.append(folder)


_load_library_list()
