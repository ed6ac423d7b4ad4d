/*
 * Wraps a Win32 critical section stored in the object's own byte array. _Section creates it on
 * first Enter or Leave, and the destructor deletes it only if it was created.
 */
#include "base/DSection.h"

#include <windows.h>

namespace zolt {

// A size mismatch fails the build instead of letting the section overrun m_section.
static_assert(sizeof(CRITICAL_SECTION) == DSection::kSectionBytes, "CRITICAL_SECTION size");

DSection::~DSection()
{
    if (m_initialised)
        DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
    m_initialised = false;
}

void DSection::Enter()
{
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(_Section()));
}

void DSection::Leave()
{
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(_Section()));
}

// The critical section, initialised on first use.
void* DSection::_Section()
{
    if (!m_initialised) {
        InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_section));
        m_initialised = true;
    }
    return m_section;
}

}  // namespace zolt
