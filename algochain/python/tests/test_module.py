"""AlgoChainPy as a whole: its start-up in a process of its own (GPU selection, notices, sibling
import), what it registers and in which order, the enumeration and the argument conversions."""
import re
import textwrap

import pytest

import AlgoChainPy
from AlgoChainPy import (CudaBackPropagate, CudaOPD3, CudaRegularize, CudaRytovMulti, FocusFinder, HologramToCalibData,
                         HologramToGPU, PhaseUnwrap, ResultCudaOPD3, ResultHologramToCalibData, VolumeGeneratorType)
from DefinitionsPy import CameraPixelSize
from PropertiesPy import meters
from zv_pytest import run_fresh

import synthetic

DEFINED = ["VolumeGeneratorType", "FocusFinder", "CudaRegularize", "CudaBackPropagate", "CudaRytovMulti", "PhaseUnwrap",
           "VolumeGenerator", "ResultCudaOPD3", "CudaOPD3", "ResultHologramToCalibData", "HologramToCalibData",
           "HologramToGPU"]

CUDA_ERROR = "Error initializing cuda; Cuda procchains won't run"
WARNING = ("Cuda ProcChains aren't protected against concurrent execution on the GPU which may cause crashes. "
           "Use at your own risk, or use Processing instead of AlgoChain.")
NOTICE = ("Initializing a ProcChain will allocate memory, possibly on the GPU. Don't initialize too many of them at "
          "once or it will cause a crash.")
# What a device selection of the GPU layer logs once, without a device and with the host's.
NO_DEVICE = "cudaGetDeviceCount() resulted in 0"
SELECTED = "device=0 (Host GPU), is regularization capable="


def import_in_fresh_process(tmp_path, before="", after="", env=None):
    """Runs `before`, the import and `after` in a new interpreter whose log goes to a file; returns
    the finished process and the log's lines as (logger, level, message)."""
    log = tmp_path / "import.log"
    code = textwrap.dedent(f"""
        import LoggingPy
        LoggingPy.write_to_file({str(log)!r})
        """) + textwrap.dedent(before) + "import AlgoChainPy\n" + textwrap.dedent(after) + "LoggingPy.flush()\n"
    result = run_fresh(code, env)
    lines = []
    for line in log.read_text(encoding="utf-8").splitlines():
        match = re.match(r"\[[^]]*\] \[(\S+)\s*\] \[(\w+)\]\t\[\d+\]\t(.*)$", line)
        if match:
            lines.append(match.groups())
    return result, lines


def located(message):
    """The message after its "<source>:<line> " head."""
    match = re.match(r"\w+:\d+ (.*)$", message, re.S)
    return match.group(1) if match else None


def messages(lines, logger):
    return [(level, located(message)) for name, level, message in lines if name == logger]


def test_without_a_device_the_import_logs_one_error_and_the_module_works(tmp_path):
    result, lines = import_in_fresh_process(tmp_path, after="""
        import numpy as np
        print(AlgoChainPy.VolumeGeneratorType.GPU.value, AlgoChainPy.PhaseUnwrap(8, 8) is not None)
        try:
            AlgoChainPy.PhaseUnwrap(8, 8).unwrap(np.zeros((8, 8)))
        except RuntimeError as error:
            print("RuntimeError", error)
        """, env={"ZV_GPU_DEVICES": "none"})
    assert result.returncode == 0, result.stderr
    printed = result.stdout.splitlines()
    assert printed[0] == "1 True"
    assert printed[1].startswith("RuntimeError") and "no CUDA-capable device is detected" in printed[1]
    algochain = messages(lines, "Algochain")
    assert algochain[:3] == [("error", CUDA_ERROR), ("warning", WARNING), ("info", NOTICE)]
    assert [m for _, m in algochain].count(CUDA_ERROR) == 1
    # The GPU layer's own report of the selection comes first.
    cuda = [i for i, (name, _, message) in enumerate(lines) if name == "Cuda" and NO_DEVICE in message]
    error = next(i for i, (name, _, message) in enumerate(lines) if located(message) == CUDA_ERROR)
    assert len(cuda) == 1 and cuda[0] < error


def test_with_the_host_device_the_import_selects_it_once_and_logs_no_error(tmp_path):
    result, lines = import_in_fresh_process(tmp_path, after="""
        import _zv_testsupport
        print(_zv_testsupport.cuda_device())
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["0"]
    assert messages(lines, "Algochain") == [("warning", WARNING), ("info", NOTICE)]
    assert sum(SELECTED in message for name, _, message in lines if name == "Cuda") == 1


def test_a_process_that_has_a_device_is_not_selected_again(tmp_path):
    result, lines = import_in_fresh_process(tmp_path, before="""
        import _zv_testsupport
        print(_zv_testsupport.cuda_init())
        """, after="print(_zv_testsupport.cuda_device())\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["0", "0"]
    assert sum(SELECTED in message for name, _, message in lines if name == "Cuda") == 1
    assert messages(lines, "Algochain") == [("warning", WARNING), ("info", NOTICE)]


def test_the_import_loads_frame_store_py_first_and_redirects_the_native_streams():
    result = run_fresh(textwrap.dedent("""
        import sys
        import AlgoChainPy
        print([name for name in ("PropertiesPy", "DefinitionsPy", "FrameStorePy", "ZvToolsPy") if name in sys.modules])
        print(hasattr(AlgoChainPy, "redirect_stdout"), hasattr(AlgoChainPy, "redirect_stderr"), AlgoChainPy.__doc__)
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["['PropertiesPy', 'DefinitionsPy', 'FrameStorePy']", "True True None"]


def test_a_failing_frame_store_py_fails_the_import():
    result = run_fresh(textwrap.dedent("""
        import sys
        sys.modules["FrameStorePy"] = None
        try:
            import AlgoChainPy
        except ImportError as error:
            print(error, "|", "FrameStorePy" in str(error.__cause__), "|", "AlgoChainPy" in sys.modules)
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["initialization failed | True | False"]


def test_the_module_registers_its_enumeration_and_classes_in_order():
    names = [name for name in vars(AlgoChainPy)
             if not name.startswith("__") and name not in ("redirect_stdout", "redirect_stderr")]
    assert names == DEFINED


def test_the_enumeration_has_two_members_and_exports_none():
    assert VolumeGeneratorType.GPU.value == 1 and int(VolumeGeneratorType.GPU) == 1
    assert VolumeGeneratorType.CPU.value == 0 and VolumeGeneratorType.CPU.name == "CPU"
    assert list(VolumeGeneratorType.__members__) == ["GPU", "CPU"]
    assert VolumeGeneratorType(1) == VolumeGeneratorType.GPU
    for name in ("GPU", "CPU"):
        assert not hasattr(AlgoChainPy, name)
    with pytest.raises(TypeError):
        VolumeGeneratorType.GPU + 1  # pylint: disable=pointless-statement


@pytest.mark.parametrize("cls", [ResultCudaOPD3, ResultHologramToCalibData])
def test_the_result_records_have_no_constructor(cls):
    with pytest.raises(TypeError, match=f"AlgoChainPy.{cls.__name__}: No constructor defined!"):
        cls()


@pytest.mark.parametrize("cls, fields", [
    (ResultCudaOPD3, {"opd_corr": "Visibility map offset in OPD step", "mean_coherence": "Mean coherence",
                      "max_coord_projected_on_cw": "Visibility map offset in pixels",
                      "blurred_holo": "Gaussian filtered hologram giving the local hologram average",
                      "cw_map_float": "Visibility map",
                      "total_visibility_map_float": "Local total interference visibility"}),
    (ResultHologramToCalibData, {"opd_corr": "Visibility map offset in OPD step", "mean_coherence": "Mean coherence",
                                 "total_visibility_map_float": "Local total interference visibility",
                                 "coherence_map_float": "Coherence map"}),
])
def test_the_result_fields_are_read_only_properties_with_their_docstrings(cls, fields):
    assert [name for name in vars(cls) if not name.startswith("_")] == list(fields)
    for name, doc in fields.items():
        prop = vars(cls)[name]
        assert isinstance(prop, property) and prop.fset is None
        assert prop.__doc__ == doc


def test_the_constructors_take_the_keyword_names_of_their_table():
    signature = CudaRegularize.__init__.__doc__.splitlines()[0]
    assert signature == (
        "__init__(self: AlgoChainPy.CudaRegularize, volDims: List[int[3]], bandpassRadius: float, wavelength: float, "
        "mmRI: float, normThreshold: float, unconvergedPixelsThreshold: int, maxIterations: int, "
        "fourierWindowRadius: float, fourierWindowBottom: int, fourierWindowTop: int, fourierWindowRadialApod: float, "
        "fourierWindowAxialApod: float, nonPositivity: bool) -> None")
    assert "(self: AlgoChainPy.PhaseUnwrap, hologramPixelsX: int, hologramPixelsY: int)" in PhaseUnwrap.__init__.__doc__
    chain = CudaRytovMulti(gpuBuffers=1, holoSteps=1, holoDimX=128, holoDimY=128, rytovDimX=64, rytovDimY=64,
                           apodization=0.1, maxWrappedPixels=0)
    assert isinstance(chain, CudaRytovMulti)
    # Methods take their arguments by position only.
    with pytest.raises(TypeError):
        PhaseUnwrap(4, 4).unwrap(phase=None)


@pytest.mark.parametrize("gpu_buffers", [256, -1])
def test_an_int_that_does_not_fit_an_unsigned_byte_is_refused(gpu_buffers):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        CudaRytovMulti(gpu_buffers, 1, 128, 128, 64, 64, 0.1, 0)
    assert isinstance(CudaRytovMulti(255, 1, 128, 128, 64, 64, 0.1, 0), CudaRytovMulti)


@pytest.mark.parametrize("dims", [[256, 256], [8, 8, 8, 8], "abc"])
def test_vol_dims_must_be_three_ints(dims):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        CudaRegularize(volDims=dims, bandpassRadius=12.0, wavelength=5.3e-7, mmRI=1.33, normThreshold=1e-6,
                       unconvergedPixelsThreshold=0, maxIterations=0, fourierWindowRadius=128.0,
                       fourierWindowBottom=-16, fourierWindowTop=10, fourierWindowRadialApod=0.125,
                       fourierWindowAxialApod=0.125, nonPositivity=False)


@pytest.mark.parametrize("make", [
    lambda: CudaOPD3(-1, 64, [5.5e-6, 5.5e-6], 1.2e7, False, 4.0, 4.0, 8.0),
    lambda: CudaOPD3(64, 64, [5.5e-6], 1.2e7, False, 4.0, 4.0, 8.0),
    lambda: HologramToGPU([64, 64, 1]),
    lambda: HologramToGPU([-64, 64]),
    lambda: HologramToCalibData([64, 64], 5.5e-6, 1.2e7, False, 10),
])
def test_arguments_that_do_not_convert_raise_type_error(make):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        make()


def test_a_finder_kind_without_an_implementation_gives_the_factory_error():
    with pytest.raises(TypeError, match=r"^pybind11::init\(\): factory function returned nullptr$"):
        FocusFinder(VolumeGeneratorType(7), [64, 64, 64], 0.0)


@pytest.mark.parametrize("settings, message", [
    (synthetic.reconstruction_settings(rytov=(64, 32)), "Non-square Rytov fields are not supported."),
    (synthetic.reconstruction_settings(target=(64, 32, 8)), "Volumes with different x and y dimensions not supported."),
], ids=["non-square fields", "unequal targets"])
def test_back_propagation_refuses_settings_with_the_library_texts(settings, message):
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        CudaBackPropagate(settings, synthetic.reconstruction_data())


def test_the_library_errors_of_a_constructor_are_runtime_errors():
    # A stride of 0 through the stack is refused by the chain.
    with pytest.raises(RuntimeError):
        CudaRytovMulti(1, 0, 128, 128, 64, 64, 0.1, 0)
    # The GPU finder works on square power-of-two slices only.
    with pytest.raises(RuntimeError):
        FocusFinder(VolumeGeneratorType.GPU, [8, 48, 48], 5e-4)
    assert isinstance(HologramToCalibData([64, 64], CameraPixelSize(meters(5.5e-6), meters(5.5e-6)), 1.2e7, False, 10),
                      HologramToCalibData)
