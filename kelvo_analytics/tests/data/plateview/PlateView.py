"""A plate-view script that records what the engine hands it and behaves as the test's probe
module "plateview_probe" says: it may hold its constructor or its image call until the probe's
release event is set (which a test may never do), and answers the probe's answer."""

import plateview_probe as probe


def _hold(where):
    # Told inside the try: an interrupt that comes once the test knows is always recorded.
    try:
        probe.entered.set()
        while not probe.release.wait(0.01):
            pass
    except KeyboardInterrupt:
        probe.interrupted.append(where)
        raise


class PlateView:
    def __init__(self, columns, rows, values, label):
        probe.calls.append(("init", columns, rows, dict(values), label))
        probe.module_names.append(__name__)
        if probe.hold_init:
            try:
                _hold("init")
            except KeyboardInterrupt:
                # The constructor returns all the same: the engine must not ask for the image.
                pass

    def get_base64_image(self):
        probe.calls.append(("get_base64_image",))
        if probe.hold_image:
            _hold("image")
        return probe.answer
