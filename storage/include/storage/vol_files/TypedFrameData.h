#pragma once

// Reading a frame's files back by frame-data type: the archive's templates, instantiated for
// hologram stacks, RI volumes and fluorescence images. Included by VolArchive.h, at its end.

#include "storage/LogAndThrow.h"
#include "storage/vol_files/FrameNames.h"
#include "storage/vol_files/VolArchive.h"

#include <framestore/FrameDataType.h>
#include <framestore/FrameKinds.h>
#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <memory>
#include <typeinfo>

namespace zv::storage {

template <class T>
std::vector<T> VolArchive::frameData(Seconds time, const Filter<T>& filter)
{
    using Annot = typename T::AnnotationsType;
    const AcquiredFileList files = frameFiles(time);
    const std::string typeName = StringToFrameDataType(T::TYPE);
    std::vector<T> result;
    for (const auto& file : files) {
        if (file.frameDataType().value() != typeName)
            continue;
        try {
            const Annot annotations(file.annotations());
            if (!filter(annotations))
                continue;
            // The record's path is outside input: checked before it is joined, so that an
            // absolute path cannot land inside the frame folder or anywhere else.
            const boost::filesystem::path path = framePathOfRecord(time, file.path().value());
            QByteArray bytes;
            try {
                bytes = fileBytes(path);
            } catch (const RuntimeError& error) {
                // Bytes the archive cannot give back (a checksum that does not match, a stream
                // that does not inflate) are a damaged frame too.
                logAndThrow<framedata::CorruptFile>(ZV_HERE, "Corrupt frame data in " + file.path().value() + ": "
                                                                 + error.what());
            }
            const auto format = SerializeFormat::formatFromString(file.serializeFormat().value());
            try {
                result.push_back(T::unserialize(bytes, format, annotations));
            } catch (const RuntimeError& error) {
                // Whichever decoder refused the bytes, the archive holds a damaged frame.
                logAndThrow<framedata::CorruptFile>(ZV_HERE, "Corrupt frame data in " + file.path().value() + ": "
                                                                 + error.what());
            }
        } catch (const ValidationError& error) {
            logger::getLogger("Storage")->error("{}:{} Error deserializing annotations for file {}: {}", ZV_HERE,
                                                file.path().value(), error.what());
        }
    }
    return result;
}

template <class T>
std::vector<T> VolArchive::frameData(Seconds time)
{
    return frameData<T>(time, [](const typename T::AnnotationsType&) { return true; });
}

template <class T>
T VolArchive::defaultFrameData(Seconds time)
{
    // The flag lives in this call's own filter: only the first file offered is accepted, so one
    // file is decoded.
    auto first = std::make_shared<bool>(true);
    auto list = frameData<T>(time, [first](const typename T::AnnotationsType&) {
        const bool accept = *first;
        *first = false;
        return accept;
    });
    if (list.empty()) {
        logger::getLogger("Storage")->error(
            "You requested a defaultFrameData of type {}on frame@{}ms which doesn't contain any such data",
            typeid(T).name(), std::llround(time.count() * 1000.0));
        logAndThrow<framedata::CorruptFile>(ZV_HERE, "Empty defaultFrameData");
    }
    return list.front();
}

template <class T>
typename T::AnnotationsType VolArchive::defaultFrameDataAnnotations(Seconds time)
{
    return typename T::AnnotationsType(defaultFile(T::TYPE, time).annotations());
}

template <class T>
std::map<VolArchive::Seconds, bool> VolArchive::frameDataMap()
{
    const FramesContentMap frames = framesContent();
    std::map<Seconds, bool> result;
    for (const auto& description : frames) {
        const Seconds time = description.time().value();
        result[time] = hasFile(T::TYPE, time);
    }
    return result;
}

} // namespace zv::storage
