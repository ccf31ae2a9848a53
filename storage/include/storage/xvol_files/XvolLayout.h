#pragma once

// Where the parts of a multi-location experiment at path P live, for the writer and every reader:
// the archive P (zip64), its working directory P.workdir (the JSON documents changed since the
// last save and the journal of the name lists) and the folder <stem of P>_vol_files with one .vol per location and grid
// position.

#include <definitions/ImageIdentifier.h>
#include <definitions/stage/Location.h>
#include <framestore/annotations/Annotations.h>
#include <memory/ConstArray.h>

#include <boost/filesystem/path.hpp>

#include <QByteArray>
#include <QImage>

#include <array>
#include <string>

namespace zv::storage::xvol {

inline const std::string INDEX_JSON = "index.json";
inline const std::string IMAGE_LIST_JSON = "image_list.json";
inline const std::string ARRAY_LIST_JSON = "array_list.json";
inline const std::string CALIBRATION_QUALITIES_JSON = "calibration_qualities.json";
inline const std::string FAILURES_LIST_JSON = "failures_list.json";
/// The only names a working directory may hold besides LISTS_JOURNAL; anything else found there
/// is not the archive's.
inline const std::array<std::string, 5> DOCUMENT_NAMES{INDEX_JSON, IMAGE_LIST_JSON, ARRAY_LIST_JSON,
                                                       CALIBRATION_QUALITIES_JSON, FAILURES_LIST_JSON};
/// The working directory's journal of the image and array lists: a line per stored preview or
/// array, until the lists are written whole (at save and at close).
inline const std::string LISTS_JOURNAL = "lists.journal";

inline const std::string PREVIEW_SUFFIX = ".png";
inline const std::string ARRAY_SUFFIX = ".bin";
/// The PNG text entry holding a preview's annotations.
inline const std::string ANNOTATIONS_TEXT_KEY = "annotations";

/// The parent of xvolPath joined with its stem followed by "_vol_files".
boost::filesystem::path volFilesFolder(const boost::filesystem::path& xvolPath);
/// "well<name>_loc<n+1, two digits at least>[_gridscan<g+1>].vol"; the grid part only for g >= 0.
std::string volFileName(const Location& location, int gridscanIndex);

/// The images of one frame: RI preview (0, no channel), fluorescence preview (1, channel),
/// maximum projection (7, no channel), white-light preview (8, no channel).
ImageIdentifier riPreviewId(const FrameIdentifier& frame);
ImageIdentifier fluoPreviewId(const FrameIdentifier& frame, FluoChannel channel);
ImageIdentifier maxProjId(const FrameIdentifier& frame);
ImageIdentifier whiteLightId(const FrameIdentifier& frame);

/// A preview entry: the PNG of image with the annotations' JSON as its text "annotations". The
/// compression favours speed (previews are written during acquisition); zv::RuntimeError when the
/// image does not encode.
QByteArray previewEntry(const QImage& image, const annotations::Annotations& annotations);
/// An array entry: the compressed bytes followed at once by the annotations' JSON.
QByteArray arrayEntry(const memory::ConstArray<unsigned char, 1>& compressed,
                      const annotations::Annotations& annotations);

} // namespace zv::storage::xvol
