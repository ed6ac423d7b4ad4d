#include <windows.h>

#include "platform/zurConfig.h"

namespace {

ZurMemoryStatusExFunc memoryStatusEx;

}  // namespace

void _zurMswConfigInit()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    memoryStatusEx = kernel ? reinterpret_cast<ZurMemoryStatusExFunc>(
                                  reinterpret_cast<void*>(GetProcAddress(kernel, "GlobalMemoryStatusEx")))
                            : nullptr;
}

void _zurMswConfigExit()
{
    memoryStatusEx = nullptr;
}

ZurMemoryStatusExFunc _zurMswMemoryStatusEx()
{
    return memoryStatusEx;
}
