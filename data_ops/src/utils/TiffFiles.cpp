#include "utils/TiffFiles.h"

#include <framestore/serialization/tiffutils.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

namespace zv::data_ops {

namespace {

// Keeps libtiff's first message of this open and lets the process-wide handler log it as well.
// libtiff names the step that failed, not why: the system's reason (a full disk) is the errno of
// the call that failed just before, which the writers clear before each call into libtiff.
int keepFirstError(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    const int reason = errno;
    auto* error = static_cast<std::string*>(userData);
    if (error->empty()) {
        char text[1024];
        va_list copy;
        va_copy(copy, args);
        std::vsnprintf(text, sizeof(text), format, copy);
        va_end(copy);
        *error = module ? std::string(module) + ": " + text : std::string(text);
        const std::string why = reason != 0 ? std::strerror(reason) : "";
        if (!why.empty() && error->find(why) == std::string::npos)
            *error += " (" + why + ")";
    }
    errno = reason;
    return 0;
}

} // namespace

TiffFile openTiffFile(const boost::filesystem::path& path, const char* mode)
{
    tiffutils::installTiffHandlers();
    TiffFile file;
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                               TIFFOpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    // The text is on the heap, owned with the handle: libtiff keeps this pointer until the close.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepFirstError, file.error.get());
    errno = 0;
    file.tif = TIFFOpenExt(path.string().c_str(), mode, options.get());
    if (!file.tif && file.error->empty())
        *file.error = "Cannot open TIFF file " + quotedPath(path);
    return file;
}

std::string quotedPath(const boost::filesystem::path& path)
{
    std::ostringstream stream;
    stream << path;
    return stream.str();
}

} // namespace zv::data_ops
