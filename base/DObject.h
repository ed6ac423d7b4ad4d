#pragma once
// Root class of the base library. Its only virtual operation is the destructor,
// so anything derived from it can be destroyed through a DObject pointer.

namespace zolt {

class DObject {
public:
    DObject() = default;
    DObject(const DObject&) = default;
    DObject& operator=(const DObject&) = default;
    virtual ~DObject() = default;
};

}  // namespace zolt
