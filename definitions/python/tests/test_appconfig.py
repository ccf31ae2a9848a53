"""DefinitionsPy: the application configuration file, its sections as views into one
configuration, and the tuples that build the algorithm settings."""
import gc
import textwrap

import pytest

from DefinitionsPy import (AppConfig, CroppingConfig, GridscanConfig, MipConfig, ReconstructionConfig,
                           ReconstructionSettings, RegularizationConfig, RegularizationSettings, TargetDimensions)
from PropertiesPy import RI, Dim2DProperty, Distance
from zv_pytest import run_fresh

LOG_LINE = "Cannot use file {}, generating default Appconfig"


def test_a_missing_file_gives_the_defaults_without_a_warning():
    result = run_fresh(textwrap.dedent("""
        import os, tempfile, DefinitionsPy
        folder = tempfile.mkdtemp()
        file = os.path.join(folder, "appconfig.xml")
        config = DefinitionsPy.AppConfig(file)
        print("file:", file)
        print("values:", config.reconstruction.targetL, config.mip.get_values(), config.cropping.enabled,
              config.gridscan.overlap)
        print("written:", os.path.exists(file))
        """))
    assert result.returncode == 0, result.stderr
    lines = dict(line.split(": ", 1) for line in result.stdout.splitlines())
    assert lines["values"] == "96 (-5, 15) True 0.125"
    assert lines["written"] == "True"
    # A fresh profile's first start: the defaults are written and used, nothing is wrong.
    assert "Cannot use file" not in result.stderr
    assert result.stderr == ""


def test_a_file_of_another_version_gives_the_defaults_and_the_log_line(tmp_path):
    file = tmp_path / "appconfig.xml"
    file.write_text('<SARNIK version="v1.0.0"><reconstruction targetL="7"/></SARNIK>')
    result = run_fresh(f"import DefinitionsPy; print(DefinitionsPy.AppConfig({str(file)!r}).reconstruction.targetL)")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "96"
    assert LOG_LINE.format(file) in result.stderr


def test_a_valid_file_is_read_and_the_default_path_is_the_configuration_folder(tmp_path):
    file = tmp_path / "appconfig.xml"
    AppConfig(str(file))
    file.write_text(file.read_text().replace('targetL="96"', 'targetL="40"'))
    assert AppConfig(str(file)).reconstruction.targetL == 40
    result = run_fresh(textwrap.dedent(f"""
        import os, shutil, DefinitionsPy
        DefinitionsPy.setup_standard_folders(False)
        shutil.copy({str(file)!r}, os.path.join(os.environ["XDG_DATA_HOME"], "Quorbel", "config", "appconfig.xml"))
        print(DefinitionsPy.AppConfig().reconstruction.targetL)
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "40"


@pytest.fixture
def config(tmp_path):
    return AppConfig(str(tmp_path / "appconfig.xml"))


def test_the_reconstruction_tuple_builds_reconstruction_settings(config):
    section = config.reconstruction
    section.targetL, section.targetM, section.targetN = 100, 200, 50
    section.deltaZ = 0.5
    values = section.get_values()
    assert len(values) == 10
    target = values[2]
    assert type(target) is TargetDimensions
    assert (target.x.value, target.y.value, target.z.value) == (200, 50, 100)
    assert type(values[3]) is Distance and values[3].value == 0.5
    assert values[4] == 1
    settings = ReconstructionSettings(*values, Dim2DProperty(64, 64, "rytov_dimensions", "Rytov dimensions"))
    assert settings.apodization.value == section.apodization
    assert settings.max_wrapped_pixels.value == section.maxWrappedPixels
    assert settings.target_dims == target
    assert settings.voxel_depth.value.value == 0.5
    assert settings.min_unwrapped_holograms_in_set.value == 1
    assert settings.low_fq_threshold.value == section.lowFringeQualityThreshold
    assert settings.disc_min_deviation.value == section.discMinimumDeviation


def test_the_regularization_tuple_builds_regularization_settings(config):
    values = config.regularization.get_values()
    assert len(values) == 11
    assert type(values[1]) is RI and values[1].value == pytest.approx(1.33)
    settings = RegularizationSettings(*values)
    assert settings.value[0].value == config.regularization.enableOn
    assert [child.value for child in settings][4] == config.regularization.maximumIterations
    assert config.gridscan.get_values() == (0.125,)
    assert config.cropping.get_values() == (True,)


def test_a_section_is_a_view_that_keeps_its_configuration(tmp_path, config):
    other = AppConfig(str(tmp_path / "appconfig.xml"))
    config.reconstruction.apodization = 0.5
    assert config.reconstruction.apodization == 0.5
    assert other.reconstruction.apodization == 0.0625
    section = config.regularization
    del config
    gc.collect()
    section.maximumIterations = 7
    assert section.maximumIterations == 7
    assert section.get_values()[4] == 7
    assert "0.0625" in (tmp_path / "appconfig.xml").read_text()


@pytest.mark.parametrize("cls", [ReconstructionConfig, RegularizationConfig, MipConfig, CroppingConfig,
                                 GridscanConfig])
def test_sections_have_no_constructor(cls):
    with pytest.raises(TypeError, match=cls.__name__ + ": No constructor defined!"):
        cls()


def test_a_field_refuses_a_value_of_the_wrong_type(config):
    with pytest.raises(TypeError):
        config.reconstruction.targetL = "many"
    with pytest.raises(TypeError):
        config.mip.lowerBound = 1.5
