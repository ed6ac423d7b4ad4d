#pragma once
// Exceptions of the base library. Messages longer than 255 characters are cut.
#include "base/DObject.h"

namespace zolt {

class DExcept : public DObject {
public:
    explicit DExcept(const char* text);
    const char* GetText() const { return m_message; }

private:
    char m_message[256];
};

// Thrown by the file object when its throw flag is set, and by the readers
// built on it.
class DExceptFile : public DExcept {
public:
    DExceptFile() : DExcept("DExceptFile") {}
};

}  // namespace zolt
