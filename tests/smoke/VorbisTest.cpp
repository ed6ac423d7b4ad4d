// An Ogg Vorbis stream encoded in memory decodes back through vorbisfile's
// read, seek and tell callbacks.
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Stream {
    std::vector<unsigned char> data;
    long pos = 0;
};

void Append(Stream& s, const ogg_page& page)
{
    s.data.insert(s.data.end(), page.header, page.header + page.header_len);
    s.data.insert(s.data.end(), page.body, page.body + page.body_len);
}

size_t Read(void* p, size_t size, size_t n, void* up)
{
    auto* s = static_cast<Stream*>(up);
    size_t bytes = std::min(size * n, s->data.size() - s->pos);
    std::memcpy(p, s->data.data() + s->pos, bytes);
    s->pos += static_cast<long>(bytes);
    return bytes / size;
}
int Seek(void* up, ogg_int64_t offset, int whence)
{
    auto* s = static_cast<Stream*>(up);
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : static_cast<long>(s->data.size());
    s->pos = base + static_cast<long>(offset);
    return 0;
}
long Tell(void* up) { return static_cast<Stream*>(up)->pos; }

// One second of a 440 Hz tone, mono, 22050 Hz.
Stream Encode()
{
    const int rate = 22050;
    vorbis_info vi;
    vorbis_info_init(&vi);
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, 1, rate, 0.4f), 0);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 1);
    Stream s;
    ogg_packet h0, h1, h2;
    vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
    ogg_stream_packetin(&os, &h0);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    ogg_page page;
    while (ogg_stream_flush(&os, &page))
        Append(s, page);

    float** buffer = vorbis_analysis_buffer(&vd, rate);
    for (int i = 0; i < rate; ++i)
        buffer[0][i] = 0.5f * std::sin(2 * 3.14159265f * 440 * i / rate);
    vorbis_analysis_wrote(&vd, rate);
    vorbis_analysis_wrote(&vd, 0);
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&vd, &op)) {
            ogg_stream_packetin(&os, &op);
            while (ogg_stream_pageout(&os, &page))
                Append(s, page);
        }
    }
    while (ogg_stream_flush(&os, &page))
        Append(s, page);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return s;
}

}  // namespace

TEST(SmokeVorbis, EncodeAndDecodeThroughCallbacks)
{
    Stream s = Encode();
    ASSERT_GT(s.data.size(), 1000u);

    OggVorbis_File vf;
    ov_callbacks cb = {Read, Seek, nullptr, Tell};
    ASSERT_EQ(ov_open_callbacks(&s, &vf, nullptr, 0, cb), 0);
    vorbis_info* vi = ov_info(&vf, -1);
    EXPECT_EQ(vi->channels, 1);
    EXPECT_EQ(vi->rate, 22050);
    EXPECT_EQ(ov_pcm_total(&vf, -1), 22050);

    ASSERT_EQ(ov_pcm_seek(&vf, 11025), 0);
    std::vector<short> pcm(4096);
    int section = 0;
    long got = ov_read(&vf, reinterpret_cast<char*>(pcm.data()), 8192, 0, 2, 1, &section);
    ASSERT_GT(got, 0);
    int peak = 0;
    for (long i = 0; i < got / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    EXPECT_GT(peak, 10000);  // the tone is there, at about half scale
    EXPECT_LT(peak, 24000);
    ov_clear(&vf);
}
