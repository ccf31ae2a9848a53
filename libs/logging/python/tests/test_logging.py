"""LoggingPy: named loggers shared with the libraries, verbatim messages, levels."""
import pytest

import LoggingPy
from LoggingPy import level
from zv_pytest import run_fresh


def levels():
    return dict(pair.split("=") for pair in LoggingPy.get_logger_levels_as_string().split(";") if pair)


@pytest.fixture
def log_file(tmp_path):
    path = tmp_path / "python.log"
    LoggingPy.write_to_file(str(path))

    def text():
        LoggingPy.flush()
        return path.read_text(encoding="utf-8")

    return text


def test_two_get_logger_results_are_one_logger():
    first = LoggingPy.get_logger("PyShared")
    second = LoggingPy.get_logger("PyShared")
    first.level = level.error
    assert second.level == level.error
    assert levels()["PyShared"] == "4"
    second.level = level.trace
    assert first.level == level.trace


def test_an_unknown_name_creates_a_listed_logger():
    assert "PyNewcomer" not in levels()
    LoggingPy.get_logger("PyNewcomer")
    assert "PyNewcomer" in levels()


@pytest.mark.parametrize("method, shown", [("trace", "trace"), ("debug", "debug"), ("info", "info"),
                                           ("warn", "warning"), ("error", "error"), ("critical", "critical")])
def test_each_method_logs_at_its_level(log_file, method, shown):
    logger = LoggingPy.get_logger("PyLevels")
    logger.level = level.trace
    getattr(logger, method)(f"message through {method}")
    line = next(line for line in log_file().splitlines() if f"message through {method}" in line)
    assert f"[{shown}]" in line


def test_braces_are_written_verbatim(log_file):
    logger = LoggingPy.get_logger("PyBraces")
    logger.level = level.trace
    logger.info("{} and {0} and {name:>8} and {")
    logger.error("%s %d }")
    text = log_file()
    assert "{} and {0} and {name:>8} and {" in text
    assert "%s %d }" in text


def test_off_drops_even_critical_messages(log_file):
    logger = LoggingPy.get_logger("PySilenced")
    logger.level = level.off
    logger.critical("critical but dropped")
    logger.level = level.critical
    logger.critical("critical and kept")
    text = log_file()
    assert "critical but dropped" not in text
    assert "critical and kept" in text


def test_messages_below_the_level_are_dropped(log_file):
    logger = LoggingPy.get_logger("PyThreshold")
    logger.level = level.warn
    logger.info("info below warn")
    logger.warn("warn at warn")
    text = log_file()
    assert "info below warn" not in text
    assert "warn at warn" in text


def test_levels_compare_with_integers_but_have_no_order():
    assert level.warn == 3
    assert [int(member) for member in (level.trace, level.debug, level.info, level.warn, level.error,
                                       level.critical, level.off)] == list(range(7))
    with pytest.raises(TypeError):
        level.warn < level.error  # noqa: B015
    assert LoggingPy.info is level.info
    assert LoggingPy.off is level.off


@pytest.mark.parametrize("text", ["PyBad=7", "", "PyBad", "PyBad=1;", "PyBad=1;;PyOther=2", "Py Bad=1", "PyBad=12"])
def test_an_invalid_level_text_changes_nothing(text):
    LoggingPy.get_logger("PyKept").level = level.error
    before = LoggingPy.get_logger_levels_as_string()
    with pytest.raises(RuntimeError, match="^invalid levelString$"):
        LoggingPy.load_levels_from_string(text)
    assert LoggingPy.get_logger_levels_as_string() == before


def test_a_valid_level_text_first_sets_every_logger_to_debug():
    LoggingPy.get_logger("PyLoud").level = level.trace
    LoggingPy.get_logger("PyQuiet").level = level.off
    LoggingPy.load_levels_from_string("PyQuiet=5;PyListed=0")
    now = levels()
    assert now["PyLoud"] == "1"
    assert now["PyQuiet"] == "5"
    assert now["PyListed"] == "0"
    assert set(now.values()) <= {"0", "1", "5"}


def test_set_level_for_all_loggers_reaches_existing_and_later_loggers():
    LoggingPy.get_logger("PyBefore").level = level.trace
    LoggingPy.set_level_for_all_loggers(level.error)
    assert set(levels().values()) == {"4"}
    assert LoggingPy.get_logger("PyAfterwards").level == level.error
    LoggingPy.set_level_for_all_loggers(level.debug)


def test_loggers_come_only_from_get_logger():
    with pytest.raises(TypeError, match="LoggingPy.Logger: No constructor defined!"):
        LoggingPy.Logger()


def test_the_console_shows_what_its_level_lets_through():
    # The console sink writes to the process's standard error, warnings and above by default.
    result = run_fresh(
        "import LoggingPy\n"
        "LoggingPy.init()\n"
        "log = LoggingPy.get_logger('PyConsole')\n"
        "log.info('info before')\n"
        "log.warn('warn before')\n"
        "LoggingPy.change_console_level(LoggingPy.info)\n"
        "log.info('info after')\n"
        "LoggingPy.flush()\n")
    assert result.returncode == 0, result.stderr
    assert "info before" not in result.stderr
    assert "warn before" in result.stderr
    assert "info after" in result.stderr


def test_a_log_file_that_cannot_be_opened_raises(tmp_path):
    # A folder cannot be opened as a file, not even by root.
    with pytest.raises(RuntimeError):
        LoggingPy.write_to_file(str(tmp_path))
