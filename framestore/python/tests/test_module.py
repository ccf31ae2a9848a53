"""FrameStorePy as a whole: what it loads first, the order and names of what it defines, the
classes without constructors and the docstrings."""
import sys
import textwrap

import pytest

import FrameStorePy
import PropertiesPy
from zv_pytest import run_fresh

# Everything the module defines, in the order it registers it.
DEFINED = [
    "Annotations", "SerializeData", "FluoImagesMap", "VoxelSize",
    "RIPlane", "ImagRIPlane", "Hologram", "RytovField", "WhiteLight", "HardwareAutofocus", "StainedRIPlane",
    "StainAlphaPlane", "RIGradPlane", "FluoImage", "SpectrumImage",
    "HoloStack", "RIVol", "ImagRIVol", "StainedRIVol", "StainAlphaVol", "RIGradVol",
    "VolumeReducerType", "VolumeReducer", "detect_spot", "shift_real", "shift_img",
]

WITHOUT_CONSTRUCTOR = ["Annotations", "SerializeData", "FluoImagesMap", "RIPlane", "ImagRIPlane", "WhiteLight",
                       "HardwareAutofocus", "StainedRIPlane", "StainAlphaPlane", "RIGradPlane", "SpectrumImage",
                       "StainedRIVol", "StainAlphaVol", "RIGradVol"]


def test_the_module_defines_its_classes_and_functions_in_order():
    names = [name for name in vars(FrameStorePy)
             if not name.startswith("__") and name not in ("redirect_stdout", "redirect_stderr")]
    assert names == DEFINED
    assert "iterator" not in dir(FrameStorePy)
    for member in ("CentralSlice", "MaxProj"):
        assert not hasattr(FrameStorePy, member)


def test_importing_loads_the_siblings_first_and_redirects_the_native_streams():
    result = run_fresh(textwrap.dedent("""
        import sys
        import FrameStorePy
        print([name for name in ("PropertiesPy", "DefinitionsPy") if name in sys.modules])
        print(hasattr(FrameStorePy, "redirect_stdout"), hasattr(FrameStorePy, "redirect_stderr"))
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["['PropertiesPy', 'DefinitionsPy']", "True True"]
    assert issubclass(FrameStorePy.Annotations, PropertiesPy.GroupProperty)


def test_without_definitions_py_the_import_fails_and_succeeds_once_it_is_found_again():
    code = textwrap.dedent("""
        import sys

        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "DefinitionsPy":
                    raise ImportError("DefinitionsPy refused")
                return None

        refuse = Refuse()
        sys.meta_path.insert(0, refuse)
        try:
            import FrameStorePy
        except ImportError as error:
            print("error:", error)
            print("cause:", error.__cause__)
        print("loaded:", "FrameStorePy" in sys.modules, "PropertiesPy" in sys.modules)
        sys.meta_path.remove(refuse)
        import FrameStorePy
        print("second:", FrameStorePy.RIGradVol.__name__)
        """)
    result = run_fresh(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["error: initialization failed", "cause: DefinitionsPy refused",
                                          "loaded: False True", "second: RIGradVol"]


@pytest.mark.parametrize("name", WITHOUT_CONSTRUCTOR)
def test_classes_without_constructor_cannot_be_instantiated(name):
    with pytest.raises(TypeError, match=f"FrameStorePy.{name}: No constructor defined!"):
        getattr(FrameStorePy, name)()


def test_docstrings():
    assert FrameStorePy.Annotations.__doc__ == "Core annotations that are present in every image structure."
    assert FrameStorePy.RIPlane.__doc__ == "Gives access to the RIPlane as a FrameData in 2D."
    assert FrameStorePy.FluoImage.__doc__ == "Gives access to the FluoImage as a FrameData in 2D."
    assert FrameStorePy.Hologram.__doc__ is None
    assert FrameStorePy.RIPlane.as_array.__doc__.splitlines()[-1] == "Returns image data as a numpy array."


@pytest.mark.parametrize("name,dtype", [("RIPlane", "numpy.float32"), ("Hologram", "numpy.uint8"),
                                        ("RytovField", "numpy.complex64"), ("StainedRIPlane", "numpy.uint32")])
def test_as_array_names_its_array_type(name, dtype):
    signature = getattr(FrameStorePy, name).as_array.__doc__.splitlines()[0]
    assert signature == f"as_array(self: FrameStorePy.{name}) -> numpy.ndarray[{dtype}]"


def test_volume_signatures_name_the_slice_class():
    assert FrameStorePy.RIVol.slice.__doc__.splitlines()[0] == \
        "slice(self: FrameStorePy.RIVol, arg0: int) -> FrameStorePy.RIPlane"
    assert FrameStorePy.RIVol.shape.fget.__doc__.splitlines()[0] == "(arg0: FrameStorePy.RIVol) -> List[int[3]]"
    assert FrameStorePy.RIPlane.shape.fget.__doc__.splitlines()[0] == "(arg0: FrameStorePy.RIPlane) -> List[int[2]]"
    assert FrameStorePy.SerializeData.annotations.fget.__doc__.splitlines()[0] == \
        "(arg0: FrameStorePy.SerializeData) -> FrameStorePy.Annotations"


def test_importing_twice_gives_the_cached_module():
    import importlib
    assert importlib.import_module("FrameStorePy") is FrameStorePy
    assert sys.modules["FrameStorePy"] is FrameStorePy
