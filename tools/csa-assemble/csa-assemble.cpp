// csa-assemble: assembles the renderer's vertex shader sources for the
// build machine, run under Wine as a build step.
//
//   csa-assemble SOURCE_FOLDER OUT_FOLDER
//
// For each of the ten kinds, SOURCE_FOLDER/<kind>.vsh is assembled five times
// with VARIANT defined as 0 to 4 and written as OUT_FOLDER/<kind>_b<variant>.vso
// (the token stream CreateVertexShader takes). Exit code 1 on any failure,
// with the assembler's text on stderr.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>
#include <d3dx9.h>

namespace {

const char* const kKinds[10] = {"normal", "highlight",   "furlight", "texlight",  "texhighlight",
                                "texfurlight", "edge", "line", "linecolor", "nolight"};

bool ReadAll(const std::string& path, std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: csa-assemble SOURCE_FOLDER OUT_FOLDER\n");
        return 1;
    }
    const std::string from = argv[1], to = argv[2];
    for (const char* kind : kKinds) {
        std::string source;
        if (!ReadAll(from + "/" + kind + ".vsh", source)) {
            std::fprintf(stderr, "csa-assemble: cannot read %s/%s.vsh\n", from.c_str(), kind);
            return 1;
        }
        for (int variant = 0; variant < 5; ++variant) {
            char value[2] = {char('0' + variant), 0};
            const D3DXMACRO macros[2] = {{"VARIANT", value}, {nullptr, nullptr}};
            ID3DXBuffer* code = nullptr;
            ID3DXBuffer* errors = nullptr;
            const HRESULT r =
                D3DXAssembleShader(source.data(), UINT(source.size()), macros, nullptr, 0, &code, &errors);
            if (FAILED(r) || !code) {
                std::fprintf(stderr, "csa-assemble: %s variant %d: %s\n", kind, variant,
                             errors ? static_cast<const char*>(errors->GetBufferPointer()) : "failed");
                return 1;
            }
            if (errors)
                errors->Release();
            const std::string path = to + "/" + kind + "_b" + value + ".vso";
            FILE* out = std::fopen(path.c_str(), "wb");
            const size_t size = code->GetBufferSize();
            const bool written = out && std::fwrite(code->GetBufferPointer(), 1, size, out) == size;
            if (out)
                std::fclose(out);
            code->Release();
            if (!written) {
                std::fprintf(stderr, "csa-assemble: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
