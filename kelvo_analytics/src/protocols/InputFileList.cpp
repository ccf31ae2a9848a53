#include "kelvo_analytics/protocols/InputFileList.h"

#include "UnlabelledProperty.h"

#include <chrono>
#include <limits>

namespace zv::kelvo_analytics::protocols {

namespace {

using MipList = InputFileList::MipList;
using MaskList = InputFileList::MaskList;

const InputMip& mipTemplate()
{
    static const InputMip mip("", 0.0, std::chrono::duration<double>(std::numeric_limits<double>::quiet_NaN()), 0,
                              "input_mip", "");
    return mip;
}

const InputMask& maskTemplate()
{
    static const InputMask mask("", "input_mask", "");
    return mask;
}

class InputFileListImpl : public property::GroupPropertyImpl<MipList, MaskList>
{
public:
    InputFileListImpl() : GroupPropertyImpl(&images, &masks) {}

    std::unique_ptr<property::GroupPropertyBaseImpl> clone() const override
    {
        auto copy = std::make_unique<InputFileListImpl>();
        copy->assign(*this);
        return copy;
    }

    MipList images{"images", "Images", mipTemplate()};
    MaskList masks{"masks", "Masks", maskTemplate()};
};

} // namespace

InputFileList::InputFileList() : InputFileList({}, {}, "input_file_list", "") {}

InputFileList::InputFileList(const std::vector<InputMip>& images, const std::vector<InputMask>& masks,
                             const std::string& name, const std::string& displayName)
    : GroupPropertyInterface(std::make_unique<InputFileListImpl>(), name, displayName)
{
    displayNameRef() = displayName;
    this->images() = MipList("images", "Images", mipTemplate(), images);
    this->masks() = MaskList("masks", "Masks", maskTemplate(), masks);
}

InputFileList::InputFileList(const InputFileList& other) = default;

InputFileList& InputFileList::operator=(const InputFileList& other)
{
    if (this != &other)
        GroupPropertyInterface::operator=(other);
    return *this;
}

InputFileList::~InputFileList() = default;

MipList& InputFileList::images()
{
    return static_cast<MipList&>(at(0));
}

const MipList& InputFileList::images() const
{
    return static_cast<const MipList&>(at(0));
}

MaskList& InputFileList::masks()
{
    return static_cast<MaskList&>(at(1));
}

const MaskList& InputFileList::masks() const
{
    return static_cast<const MaskList&>(at(1));
}

} // namespace zv::kelvo_analytics::protocols
