/*
 * Wraps a Windows critical section kept in kSectionBytes of the object's own storage. The first
 * Enter or Leave creates it, and the destructor deletes it only if it was created. That first
 * creation holds no lock, so it must not run on two threads at once.
 */
#include "base/dsection.h"

#include <windows.h>

namespace zolt {

// The storage is used as a CRITICAL_SECTION in place, so its size must match exactly.
static_assert(sizeof(CRITICAL_SECTION) == DSection::kSectionBytes, "CRITICAL_SECTION size");

DSection::~DSection()
{
    if (m_initialised)
        DeleteCriticalSection(static_cast<CRITICAL_SECTION*>(_Section()));
    m_initialised = false;
}

void DSection::Enter()
{
    if (!m_initialised) {
        InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(_Section()));
        m_initialised = true;
    }
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(_Section()));
}

void DSection::Leave()
{
    if (!m_initialised) {
        InitializeCriticalSection(static_cast<CRITICAL_SECTION*>(_Section()));
        m_initialised = true;
    }
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(_Section()));
}

}  // namespace zolt
