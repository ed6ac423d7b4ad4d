#pragma once
// Critical section that initialises itself on first use. The first use is not
// guarded: lock an object once before two threads can reach it. Recursive for
// the thread that holds it.
#include "base/DObject.h"

namespace zolt {

class DSection : public DObject {
public:
    DSection() = default;
    ~DSection() override;
    DSection(const DSection&) = delete;
    DSection& operator=(const DSection&) = delete;

    void Enter();
    void Leave();

    // Room for the Win32 CRITICAL_SECTION; its size is checked where it is used.
    static constexpr unsigned kSectionBytes = sizeof(void*) == 8 ? 40 : 24;

private:
    void* _Section();

    bool m_initialised = false;
    alignas(void*) unsigned char m_section[kSectionBytes] = {};
};

}  // namespace zolt
