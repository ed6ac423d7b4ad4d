// Benchmark, run by `make bench-mpeg`: decodes one MPEG audio file through
// zolt::DWave five times (Rewind between) and prints the best pass's speed
// as a multiple of real time. Wine's start-up is outside the timed passes.
//   bench_mpeg.exe Z:/path/file.mp3
#include <cstdio>
#include <vector>

#include <windows.h>

#include "base/DFile.h"
#include "sound/DWave.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_mpeg FILE\n");
        return 2;
    }
    zolt::DFile file;
    zolt::DWave wave;
    if (!file.Open(zolt::DFile::kRead, argv[1]) || !wave.Open(file) || wave.GetKind() != zolt::DWave::kMp3 ||
        !wave.BeginDecode()) {
        std::fprintf(stderr, "cannot open %s as MPEG audio\n", argv[1]);
        return 1;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<unsigned char> buffer(1 << 16);
    double best = 0.0;
    uint64_t bytes = 0;
    for (int pass = 0; pass < 5; ++pass) {
        wave.Rewind();
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        uint64_t total = 0;
        for (;;) {
            const int32_t got = wave.Read(buffer.data(), int32_t(buffer.size()));
            if (got <= 0)
                break;
            total += uint64_t(got);
        }
        QueryPerformanceCounter(&end);
        const double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        if (pass == 0 || seconds < best)
            best = seconds;
        bytes = total;
    }
    const double audio = double(bytes) / double(wave.GetFormat().nAvgBytesPerSec);
    std::printf("%.3f\n", audio / best);  // times real time
    return 0;
}
