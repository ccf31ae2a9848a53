// The newer index.json form turned into the records the vol archive keeps (outside input:
// archives come from anywhere): the settings of an acquisition index through its typed access and
// schemas, and the property form of the file records of an acquisition or a frame index. The
// first byte picks the index kind. A refusal must be one of the documented errors; a conversion
// repeated on the same record gives the same record.

#include "FuzzSupport.h"

#include "vol_files/impl/MdsConversion.h"
#include <storage/vol_files/mds/index/ImplAcquisitionIndex.h>
#include <storage/vol_files/mds/index/ImplFrameIndex.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/variant/get.hpp>

#include <stdexcept>
#include <string>

namespace {

using namespace zv::storage::mds;

/// Runs a conversion; false when it refuses the input with an error it documents.
template <typename Convert>
bool accepted(Convert convert)
{
    try {
        convert();
    } catch (const zv::Exception&) {
        return false;
    } catch (const boost::bad_get&) {
        return false; // an annotation of another kind
    } catch (const std::invalid_argument&) {
        return false; // a missing annotation domain, a time text without a number
    } catch (const std::out_of_range&) {
        return false; // a time text beyond 64 bits
    } catch (const std::runtime_error&) {
        return false; // text that is not JSON, an invalid identifier, a record outside its limits
    }
    return true;
}

void convertFiles(const AbstractIndex& index)
{
    const auto conversion = zv::storage::MdsConversion::schemas();
    for (const auto& file : index.files()) {
        accepted([&] {
            const auto first = conversion->toProperty(file, zv::storage::MdsConversion::Seconds(1.5));
            const auto keys = file.annotations().keys();
            const auto second = conversion->toProperty(file, zv::storage::MdsConversion::Seconds(1.5));
            zv::fuzz::check(second == first, "file record converted twice");
            zv::fuzz::check(file.annotations().keys() == keys, "file record completed twice");
        });
    }
}

void readAcquisition(const QByteArray& file)
{
    accepted([&] {
        const ImplAcquisitionIndex index(zv::parseFromString(file.toStdString()));
        accepted([&] { zv::storage::MdsConversion::schemas()->settings(index); });
        convertFiles(index);
    });
}

void readFrame(const QByteArray& file)
{
    accepted([&] { convertFiles(ImplFrameIndex::fromJson(file.toStdString())); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zv::fuzz::pickReader(data, size, {readAcquisition, readFrame});
    return 0;
}
