#pragma once

// The built-in configuration of an emulated microscope: the default record with the values the
// emulated control unit, camera and optical bench are built for. Pure; callable on any thread.
//
// Security: the record is marked signed (signature.valid) with an empty signature text. It is
// trusted only because of where it comes from; nothing may hand it to a real instrument (see
// MockConfigurationProvider.h).

#include <definitions/ZvModel.h>
#include <definitions/microscope/Configuration.h>

#include <string>

namespace zv {

/// The built-in configuration for serial and model; a fresh coordinate system each call. A model
/// other than Unknown without a firmware identifier throws zv::firmwareModelId's zv::LogicError.
Configuration getMockConfiguration(const std::string& serial, ZvModel model);

} // namespace zv
