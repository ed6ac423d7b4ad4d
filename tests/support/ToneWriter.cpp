/*
 * Synthesises sine tones sample by sample and wraps them as a RIFF WAVE byte image through
 * ByteBuilder or as an Ogg Vorbis stream through libvorbis and libogg. ToneSample is the one
 * source of sample values for both encoders, so decoded output can be compared with it. PageAt is
 * the shared page parser under OggPagesOf and FixOggChecksum, which let tests find pages, alter
 * them and restore their checksums.
 */
#include "tests/support/ToneWriter.h"

#include <cmath>
#include <stdexcept>

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include "tests/support/ByteBuilder.h"

namespace qvtest {

namespace {

// An ogg_page points into the stream's own buffers, so its header and body are copied out before
// the next pageout or flush.
void AppendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

float ToneSample(const Tone& tone, int channel, int i)
{
    // With the defaults, channel 0 is 0 at i = 0 and reaches its 0.5 peak near i = 22050 / (4 ·
    // 440) ≈ 12.5.
    return tone.amplitude[channel] * std::sin(2 * 3.14159265f * tone.frequency[channel] * float(i) / float(tone.rate));
}

Bytes PcmWaveTone(const Tone& tone, int bits)
{
    // Bytes per frame: 2 channels of 16 bits give 4, and the byte rate is then 22050 · 4 = 88200.
    const uint32_t blockAlign = uint32_t(tone.channels * bits / 8);
    ByteBuilder format;
    format.U16(1).U16(uint32_t(tone.channels)).U32(uint32_t(tone.rate)).U32(uint32_t(tone.rate) * blockAlign);
    format.U16(blockAlign).U16(uint32_t(bits));
    ByteBuilder data;
    for (int i = 0; i < tone.samples; ++i) {
        for (int c = 0; c < tone.channels; ++c) {
            float s = ToneSample(tone, c, i);
            // 8-bit samples are unsigned around 128 (s = -1 gives 1, s = 1 gives 255); 16-bit ones
            // keep their two's complement low 16 bits, so -0.5 gives lround(-16383.5) = -16384,
            // written as 0xC000.
            if (bits == 8)
                data.U8(uint32_t(128 + std::lround(s * 127)));
            else
                data.U16(uint32_t(std::lround(s * 32767)) & 0xFFFF);
        }
    }
    ByteBuilder body;
    body.Code("WAVE").Chunk("fmt ", format).Chunk("data", data);
    return ByteBuilder().Chunk("RIFF", body).Get();
}

Bytes OggVorbisTone(const Tone& tone, float quality, const PacketEdit& editSetup)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    // An unsupported channel count, rate or quality throws after freeing the info, before any
    // other state exists to clean up.
    if (vorbis_encode_init_vbr(&vi, tone.channels, tone.rate, quality) != 0) {
        vorbis_info_clear(&vi);
        throw std::invalid_argument("vorbisenc refuses this tone");
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    Bytes out;

    ogg_packet identification, comments, setup;
    vorbis_analysis_headerout(&vd, &vc, &identification, &comments, &setup);
    // The setup packet is copied so an edit never touches libvorbis's buffer; setupBytes lives
    // until the function returns, past the packetin that reads it.
    Bytes setupBytes(setup.packet, setup.packet + setup.bytes);
    if (editSetup) {
        editSetup(setupBytes);
        setup.packet = setupBytes.data();
        setup.bytes = long(setupBytes.size());
    }
    ogg_stream_packetin(&os, &identification);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &setup);
    ogg_page page;
    // Flushing here puts the headers on pages of their own, before any audio page.
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);

    float** buffer = vorbis_analysis_buffer(&vd, tone.samples);
    for (int c = 0; c < tone.channels; ++c)
        for (int i = 0; i < tone.samples; ++i)
            buffer[c][i] = ToneSample(tone, c, i);
    vorbis_analysis_wrote(&vd, tone.samples);
    // A zero count marks the end of input, so blockout also releases the last blocks.
    vorbis_analysis_wrote(&vd, 0);
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&vd, &packet)) {
            ogg_stream_packetin(&os, &packet);
            // pageout returns only full pages; the rest stays in the stream until the final flush
            // below.
            while (ogg_stream_pageout(&os, &page))
                AppendPage(out, page);
        }
    }
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    // Cleared in reverse of their setup.
    vorbis_info_clear(&vi);
    return out;
}

namespace {

// The page that starts at `at`, when a whole one does.
bool PageAt(const Bytes& ogg, size_t at, OggPage* page)
{
    // 27 is the fixed header size and byte 26 holds the lacing-table length; a page must begin
    // with the capture pattern OggS.
    if (at + 27 > ogg.size() || ogg[at] != 'O' || ogg[at + 1] != 'g' || ogg[at + 2] != 'g' || ogg[at + 3] != 'S')
        return false;
    size_t headerBytes = 27 + size_t(ogg[at + 26]);
    if (at + headerBytes > ogg.size())
        return false;
    size_t bodyBytes = 0;
    // The body is the sum of the lacing values: a table of 255, 255, 10 gives a 30-byte header and
    // a 520-byte body.
    for (size_t i = 27; i < headerBytes; ++i)
        bodyBytes += ogg[at + i];
    if (at + headerBytes + bodyBytes > ogg.size())
        return false;
    *page = {at, headerBytes, bodyBytes};
    return true;
}

}  // namespace

std::vector<OggPage> OggPagesOf(const Bytes& ogg)
{
    std::vector<OggPage> pages;
    OggPage page;
    // Pages are taken back to back, so a stray byte between pages or a cut last page ends the
    // list.
    for (size_t at = 0; PageAt(ogg, at, &page); at += page.headerBytes + page.bodyBytes)
        pages.push_back(page);
    return pages;
}

bool FixOggChecksum(Bytes& ogg, size_t at)
{
    OggPage page;
    if (!PageAt(ogg, at, &page))
        return false;
    // A view over the vector's own bytes, so the checksum is written straight into ogg.
    ogg_page view;
    view.header = ogg.data() + page.at;
    view.header_len = long(page.headerBytes);
    view.body = ogg.data() + page.at + page.headerBytes;
    view.body_len = long(page.bodyBytes);
    ogg_page_checksum_set(&view);
    return true;
}

}  // namespace qvtest
