#pragma once

// The input record of a protocol step, written to the file the step receives with "--input".

#include <kelvo_analytics/protocols/InputMask.h>
#include <kelvo_analytics/protocols/InputMip.h>

#include <propstore/detail/GroupPropertyInterface.h>
#include <propstore/detail/ListPropertyOf.h>

#include <string>
#include <vector>

namespace zv::kelvo_analytics::protocols {

/// Children "images" (InputMip elements named "input_mip") and "masks" (InputMask elements
/// named "input_mask"), in this order.
class InputFileList : public property::GroupPropertyInterface<InputFileList>
{
public:
    using MipList = property::ListPropertyOf<InputMip>;
    using MaskList = property::ListPropertyOf<InputMask>;

    /// Empty lists, named "input_file_list".
    InputFileList();
    InputFileList(const std::vector<InputMip>& images, const std::vector<InputMask>& masks, const std::string& name,
                  const std::string& displayName);
    InputFileList(const InputFileList& other);
    InputFileList& operator=(const InputFileList& other);
    ~InputFileList() override;

    MipList& images();
    const MipList& images() const;
    MaskList& masks();
    const MaskList& masks() const;
};

} // namespace zv::kelvo_analytics::protocols
