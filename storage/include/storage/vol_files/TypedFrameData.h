#pragma once

// Reading a frame's files back by frame-data type: the engine's templates, instantiated for
// hologram stacks, RI volumes and fluorescence images.

#include "storage/LogAndThrow.h"
#include "storage/vol_files/FrameNames.h"
#include "storage/vol_files/impl/VolArchiveImpl.h"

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
std::vector<T> VolArchiveImpl::frameData(Seconds time, const Filter<T>& filter)
{
    using Annot = typename T::AnnotationsType;
    AcquiredFileList files;
    {
        std::lock_guard lock(m_mutex);
        files = frameRequiresLock(time).files();
    }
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
            boost::filesystem::path path;
            {
                std::lock_guard lock(m_mutex);
                path = framePathOfRecordRequiresLock(time, file.path().value());
            }
            QByteArray bytes;
            try {
                bytes = istreamLocking(path);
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
std::vector<T> VolArchiveImpl::frameData(Seconds time)
{
    return frameData<T>(time, [](const typename T::AnnotationsType&) { return true; });
}

template <class T>
T VolArchiveImpl::defaultFrameData(Seconds time)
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
typename T::AnnotationsType VolArchiveImpl::defaultFrameDataAnnotations(Seconds time)
{
    return typename T::AnnotationsType(defaultFileLocking(T::TYPE, time).annotations());
}

template <class T>
std::map<VolArchiveImpl::Seconds, bool> VolArchiveImpl::frameDataMap()
{
    const FramesContentMap frames = framesContentLocking();
    std::map<Seconds, bool> result;
    for (const auto& description : frames) {
        const Seconds time = description.time().value();
        result[time] = hasFileLocking(T::TYPE, time);
    }
    return result;
}

} // namespace zv::storage
