/*
 * Holds the fixed annotation keys with a default for each, in one table per value type, and tests
 * whether a key is among them.
 */
#include "volcodec/IAnnotationIndex.h"

const std::map<std::string, int> IAnnotationIndex::fixedIntDefaults_{
    {"X size", 512},          {"Y size", 512},           {"Z size", 48},
    {"bandpass radius", 170}, {"hologram height", 1024}, {"hologram width", 1024},
};

const std::map<std::string, double> IAnnotationIndex::fixedFloatDefaults_{
    {"Shifted RI Value", 0.0},
    {"X resolution", 1.8333333333333333e-07},
    {"Y resolution", 1.8333333333333333e-07},
    {"Z resolution", 3.6666666666666667e-07},
    {"bandpass center x", 205.0},
    {"bandpass center y", 205.0},
    {"camera pixel height", 5.5e-06},
    {"camera pixel width", 5.5e-06},
    {"magnification", 60.0},
    {"mounting medium IOR", 1.33},
    {"wavelength", 5.2e-07},
};

const std::map<std::string, std::string> IAnnotationIndex::fixedStringDefaults_{
    {"Acquisition time", "01.01.2016"},
    {"Microscope", "FF-FF-FF-FF-FF-FF-FF-FF"},
    {"Processing chain", "Fourier diffraction projection"},
    {"SARNIK version", "1.0.0"},
};

// The match is exact, case and spaces included: "X size" is fixed, "x size" is not. The answer
// does not tell which of the three tables holds the key.
bool IAnnotationIndex::isFixed(const std::string& key)
{
    return fixedIntDefaults_.count(key) != 0 || fixedFloatDefaults_.count(key) != 0
           || fixedStringDefaults_.count(key) != 0;
}
