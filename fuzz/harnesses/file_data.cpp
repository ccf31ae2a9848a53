// FileData, the document record that travels with the frames of an acquisition.

#include "FuzzSupport.h"

#include <framestore/FileData.h>
#include <zvtools/Exception.h>

#include <stdexcept>

namespace {

using Document = zv::FileData<Json::Value, zv::FrameDataType::PostProcessing>;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const zv::annotations::Annotations record(zv::annotations::Annotations::Seconds(1.5));
    Document document;
    try {
        document = Document::unserialize(zv::fuzz::bytes(data, size), SerializeFormat::JSON, record);
    } catch (const std::runtime_error&) {
        return 0;
    }
    QByteArray written;
    try {
        written = document.serialize(SerializeFormat::JSON);
    } catch (const zv::RuntimeError&) {
        return 0; // a key that is no UTF-8
    }
    const Document reread = Document::unserialize(written, SerializeFormat::JSON, record);
    zv::fuzz::check(reread.serialize(SerializeFormat::JSON) == written, "text after a round trip");
    return 0;
}
