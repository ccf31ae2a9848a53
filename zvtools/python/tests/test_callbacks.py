"""ZvToolsPy prompts: warnings through the object's own implementation, dismissal kept in settings."""
import json

import pytest

import _zv_testsupport as ts
from ZvToolsPy import StandardButton
import ZvToolsPy
from zv_pytest import run_fresh

WARNING_ICON = 2
BUTTONS = [("NoButton", 0), ("Ok", 1024), ("Save", 2048), ("SaveAll", 4096), ("Open", 8192), ("Yes", 16384),
           ("YesToAll", 32768), ("No", 65536), ("NoToAll", 131072), ("Abort", 262144), ("Retry", 524288),
           ("Ignore", 1048576), ("Close", 2097152), ("Cancel", 4194304), ("Discard", 8388608),
           ("Help", 16777216), ("Apply", 33554432), ("Reset", 67108864), ("RestoreDefaults", 134217728)]


def test_standard_buttons_carry_the_message_box_codes():
    assert [(name, int(member)) for name, member in StandardButton.__members__.items()] == BUTTONS
    assert StandardButton(2097152) == StandardButton.Close
    assert StandardButton.Ok.name == "Ok" and StandardButton.Ok.value == 1024
    assert not hasattr(ZvToolsPy, "Ok")


def test_warn_asks_with_the_warning_icon_and_the_one_close_button():
    callbacks = ts.RecordingCallbacks()
    assert callbacks.warn("Title", "Text") is None
    callbacks.warn("Title", "Text", "Detail", StandardButton.Close)
    callbacks.warn(title="T", text="X", detail="D", close=StandardButton.Abort)
    assert [(call["kind"], call["icon"], call["title"], call["text"], call["detail"], call["buttons"])
            for call in callbacks.calls] == [
        ("requestChoice", WARNING_ICON, "Title", "Text", "", [1024]),
        ("requestChoice", WARNING_ICON, "Title", "Text", "Detail", [2097152]),
        ("requestChoice", WARNING_ICON, "T", "X", "D", [262144]),
    ]


def test_warn_dont_show_again_asks_with_the_check_box_until_ticked():
    callbacks = ts.RecordingCallbacks(tick=False)
    callbacks.warnDontShowAgain("untickedKey", "Title", "Text")
    callbacks.warnDontShowAgain("untickedKey", "Title", "Text", "Detail", StandardButton.Close)
    assert [(call["kind"], call["icon"], call["detail"], call["checkbox"], call["buttons"])
            for call in callbacks.calls] == [
        ("requestChoiceWithCheckbox", WARNING_ICON, "", "Don't show this again", [1024]),
        ("requestChoiceWithCheckbox", WARNING_ICON, "Detail", "Don't show this again", [2097152]),
    ]


ASK = """
import json, sys
import _zv_testsupport as ts
callbacks = ts.RecordingCallbacks(tick={tick})
results = [callbacks.warnDontShowAgain(key, "Title", "Text") for key in {keys!r}]
sys.__stdout__.write(json.dumps({{"results": results, "asked": [call["title"] for call in callbacks.calls]}}))
"""


def ask(config, tick, keys):
    result = run_fresh(ASK.format(tick=tick, keys=keys), env={"XDG_CONFIG_HOME": config})
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_a_dismissed_warning_shows_nothing_in_later_processes(tmp_path):
    config = tmp_path / "config"
    config.mkdir()
    # Ticked once: not asked again in the same process.
    assert ask(config, True, ["dismissed", "dismissed"]) == {"results": [None, None], "asked": ["Title"]}
    # Nor in the next one; another key still asks.
    assert ask(config, False, ["dismissed", "other", "other"]) == {"results": [None, None, None],
                                                                   "asked": ["Title", "Title"]}
    # The answer lives in an INI file under the isolated XDG_CONFIG_HOME.
    kept = [path for path in config.rglob("*") if path.is_file() and "[dismissedDialogs]" in path.read_text()]
    assert len(kept) == 1
    assert "dismissed=true" in kept[0].read_text()
    assert "other" not in kept[0].read_text()


@pytest.mark.parametrize("arguments", [(), ("Title",), (1, "Title", "Text")])
def test_wrong_arguments_raise_type_error(arguments):
    with pytest.raises(TypeError):
        ts.RecordingCallbacks().warnDontShowAgain(*arguments)
