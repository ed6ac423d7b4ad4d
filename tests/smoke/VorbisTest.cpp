// An Ogg Vorbis stream encoded in memory decodes back through vorbisfile's
// read, seek and tell callbacks.
#include <vorbis/vorbisfile.h>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/ToneWriter.h"

namespace {

struct Stream {
    std::vector<unsigned char> data;
    long pos = 0;
};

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

}  // namespace

TEST(SmokeVorbis, EncodeAndDecodeThroughCallbacks)
{
    // One second of a 440 Hz tone at half scale, mono, 22050 Hz.
    Stream s;
    s.data = qvtest::OggVorbisTone(qvtest::Tone{});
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
