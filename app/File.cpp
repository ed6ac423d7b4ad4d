#include "app/File.h"

#include "platform/zurFile.h"
#include "platform/zurReport.h"

void File::create(const wchar_t* path, int mode, uint32_t flags)
{
    close();
    handle_ = zurFileOpen(mode, path, flags);
    if (!handle_)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] \"%ls\"を開けません。", "File::create", path);
}

uint32_t File::readU32()
{
    uint32_t value = 0;
    if (!handle_ || zurFileReadU32(handle_, &value) < 0)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", "File::readU32");
    return value;
}

void File::read(void* buffer, uint32_t n)
{
    uint32_t got = 0;
    ZurResult r = -1;
    if (handle_) {
        zurFileLock();
        r = zurFileRead(handle_, buffer, n, &got);
        zurFileUnlock();
    }
    if (r < 0 || got < n)
        zurReport(ZUR_REPORT_ERROR, L"Error: [%s] ファイル操作でエラーが発生しました。", "File::read");
}

void File::close()
{
    if (handle_)
        zurFileClose(handle_);
    handle_ = nullptr;
}
