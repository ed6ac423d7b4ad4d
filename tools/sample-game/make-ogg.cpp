// make_ogg: encodes 16-bit PCM RIFF WAVE files as Ogg Vorbis, for the music of
// the sample game (the build machine has no encoder of its own). A console
// program for the build machine, run under Wine by tools/make-sample-game.
//   make_ogg IN.wav OUT.ogg [IN.wav OUT.ogg ...]
// Quality 0.4 (variable bit rate). Exit code 0 when every output was written,
// 1 after a message on standard error otherwise, 2 for a wrong command line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include <vorbis/vorbisenc.h>

namespace {

// Holds one wave file's format and samples; after a successful readWave, channels is 1 or 2 and
// samples holds frames times channels values, with the channel values of each frame side by side.
struct Pcm {
    int channels = 0;
    long rate = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads an unsigned little-endian 32-bit value; for example, the bytes 10 27 00 00 give 0x2710,
// which is 10000.
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the whole file and walks the RIFF chunks from offset 12, each an 8-byte header (id,
// little-endian size) and a body padded to even length; it succeeds at the first data chunk that
// follows a fmt chunk describing 16-bit PCM with one or two channels.
bool readWave(const wchar_t* path, Pcm* pcm)
{
    FILE* f = _wfopen(path, L"rb");
    if (!f)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return false;
    bool format = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = le32(&bytes[at + 4]);
        // Written as a subtraction so a huge declared size cannot wrap around; at + 8 is already
        // known to fit in the file, so the subtraction cannot underflow.
        if (size > bytes.size() - at - 8)
            return false;
        const unsigned char* body = &bytes[at + 8];
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && size >= 16) {
            unsigned tag = body[0] | body[1] << 8;
            unsigned bits = body[14] | body[15] << 8;
            pcm->channels = body[2] | body[3] << 8;
            pcm->rate = long(le32(body + 4));
            // A later fmt chunk overwrites this, and a data chunk seen while format is false is
            // skipped like any other chunk.
            format = tag == 1 && bits == 16 && pcm->channels >= 1 && pcm->channels <= 2;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && format) {
            // An odd byte count drops its last byte; for example, size 10001 gives 5000 samples.
            pcm->samples.resize(size / 2);
            std::memcpy(pcm->samples.data(), body, pcm->samples.size() * 2);
            return true;
        }
        // For example, a chunk of size 7 advances at by 8 + 7 + 1 = 16.
        at += 8 + size + (size & 1);
    }
    return false;
}

bool writePage(FILE* f, const ogg_page& page)
{
    return std::fwrite(page.header, 1, size_t(page.header_len), f) == size_t(page.header_len) &&
           std::fwrite(page.body, 1, size_t(page.body_len), f) == size_t(page.body_len);
}

// Failed page writes are collected in ok while encoding goes on, so the result is false if any
// write or the close failed.
bool encode(const Pcm& pcm, const wchar_t* path)
{
    FILE* f = _wfopen(path, L"wb");
    if (!f)
        return false;
    bool ok = true;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, pcm.channels, pcm.rate, 0.4f) != 0) {
        vorbis_info_clear(&vi);
        std::fclose(f);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "make_ogg");
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    ogg_packet identification, comments, setup;
    vorbis_analysis_headerout(&vd, &vc, &identification, &comments, &setup);
    ogg_stream_packetin(&os, &identification);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &setup);
    ogg_page page;
    // Flushing here puts the three header packets on their own pages before any audio packet.
    while (ogg_stream_flush(&os, &page))
        ok = writePage(f, page) && ok;

    // For example, 10000 stereo samples give 5000 frames.
    const long frames = long(pcm.samples.size()) / pcm.channels;
    const long chunk = 4096;
    for (long at = 0; at <= frames; at += chunk) {
        // count is the number of frames left, capped at chunk; for 5000 frames the passes take
        // 4096 and then 904.
        long count = frames - at < chunk ? frames - at : chunk;
        if (count > 0) {
            // The encoder takes floats in separate per-channel arrays; dividing by 32768 maps
            // -32768 to -1.0 and 32767 to just under 1.0.
            float** buffer = vorbis_analysis_buffer(&vd, int(count));
            for (long i = 0; i < count; ++i)
                for (int c = 0; c < pcm.channels; ++c)
                    buffer[c][i] = pcm.samples[size_t((at + i) * pcm.channels + c)] / 32768.0f;
        }
        vorbis_analysis_wrote(&vd, int(count));  // 0 at the end: the stream ends
        // pageout emits only full pages; any partly filled page stays in the stream until the
        // flush after the loop.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page))
                    ok = writePage(f, page) && ok;
            }
        }
        if (count == 0)
            break;
    }
    while (ogg_stream_flush(&os, &page))
        ok = writePage(f, page) && ok;
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    // The close result counts too, because buffered data may fail to reach the file only when the
    // file is closed.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The program name plus whole pairs makes an odd count of at least 3.
    if (!argv || argc < 3 || argc % 2 == 0) {
        std::fputs("usage: make_ogg IN.wav OUT.ogg [IN.wav OUT.ogg ...]\n", stderr);
        return 2;
    }
    int result = 0;
    // Each pair is handled on its own: a failure sets result to 1, but later pairs are still
    // processed.
    for (int i = 1; i + 1 < argc; i += 2) {
        Pcm pcm;
        if (!readWave(argv[i], &pcm)) {
            std::fwprintf(stderr, L"make_ogg: %ls is not a 16-bit PCM wave file\n", argv[i]);
            result = 1;
        } else if (!encode(pcm, argv[i + 1])) {
            std::fwprintf(stderr, L"make_ogg: cannot write %ls\n", argv[i + 1]);
            result = 1;
        }
    }
    LocalFree(argv);
    return result;
}
