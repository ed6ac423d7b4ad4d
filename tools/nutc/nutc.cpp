// nutc: compiles a Squirrel source file into a compiled script file (.cnut)
// with the game's own Squirrel 3.1 (16-bit characters, 64-bit integers), the
// only form in which the engine loads scripts.
//   nutc IN.nut OUT.cnut [IN.nut OUT.cnut ...]
// Several pairs compile in one run (one Wine start for a whole game).
// The source is UTF-8 text; a leading byte-order mark is skipped. The file
// records the source's file name (not its folder), so the output does not
// depend on where the sources lie. Exit code 0 on success, 1 after a message
// on standard error when the source cannot be read, is not UTF-8 or does not
// compile, or the output cannot be written; 2 for a wrong command line. The
// output is written aside and renamed over OUT, so a failed run never leaves
// a partial file.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include <squirrel.h>

namespace {

// Messages go out as UTF-8, whatever the console's code page.
void printError(const std::wstring& text)
{
    std::wstring line = L"nutc: " + text + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &utf8[0], n, nullptr, nullptr);
    std::fputs(utf8.c_str(), stderr);
}

void compileError(HSQUIRRELVM, const SQChar* description, const SQChar* source, SQInteger line, SQInteger column)
{
    printError(std::wstring(source) + L":" + std::to_wstring(line) + L":" + std::to_wstring(column) + L": " +
               description);
}

bool readWhole(const wchar_t* path, std::string* out)
{
    FILE* f = _wfopen(path, L"rb");
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool toWide(const std::string& utf8, std::wstring* out)
{
    size_t skip = utf8.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    out->clear();
    if (utf8.size() == skip)
        return true;
    const char* text = utf8.data() + skip;
    int bytes = static_cast<int>(utf8.size() - skip);
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes, nullptr, 0);
    if (n <= 0)
        return false;
    out->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes, &(*out)[0], n) == n;
}

SQInteger writeToFile(SQUserPointer file, SQUserPointer data, SQInteger size)
{
    return std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(file)) == static_cast<size_t>(size)
               ? size
               : -1;
}

std::wstring fileNameOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"/\\:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int compile(const std::wstring& in, const std::wstring& out)
{
    std::string bytes;
    if (!readWhole(in.c_str(), &bytes)) {
        printError(L"cannot read " + in);
        return 1;
    }
    std::wstring source;
    if (!toWide(bytes, &source)) {
        printError(in + L" is not UTF-8 text");
        return 1;
    }
    HSQUIRRELVM vm = sq_open(1024);
    sq_setcompilererrorhandler(vm, compileError);
    std::wstring name = fileNameOf(in);
    bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, source.c_str(), static_cast<SQInteger>(source.size()), name.c_str(),
                                            SQTrue));
    if (ok) {
        std::wstring aside = out + L".part";
        FILE* f = _wfopen(aside.c_str(), L"wb");
        ok = f && SQ_SUCCEEDED(sq_writeclosure(vm, writeToFile, f));
        ok = f && std::fclose(f) == 0 && ok;
        ok = ok && MoveFileExW(aside.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (!ok) {
            DeleteFileW(aside.c_str());
            printError(L"cannot write " + out);
        }
    }
    sq_close(vm);
    return ok ? 0 : 1;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3 || argc % 2 == 0) {
        printError(L"usage: nutc IN.nut OUT.cnut [IN.nut OUT.cnut ...]");
        return 2;
    }
    int result = 0;
    for (int i = 1; i + 1 < argc; i += 2)
        result |= compile(argv[i], argv[i + 1]);
    LocalFree(argv);
    return result;
}
