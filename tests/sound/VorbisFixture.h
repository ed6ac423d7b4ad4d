/*
 * Encodes a two-channel Ogg Vorbis stream entirely in memory and returns its bytes. The left
 * channel is a 440 Hz sine at half amplitude and the right channel is a 660 Hz sine at quarter
 * amplitude. The three header packets are flushed onto their own pages before any audio. Audio
 * packets are then paged out as pages fill, and a final flush emits the rest.
 */
#pragma once
// Ogg Vorbis fixtures encoded in memory: a stereo tone whose left and right
// channels differ, so channel order and sample positions show in the output.
#include <vorbis/vorbisenc.h>

#include <cmath>

#include "tests/sound/SoundTestUtil.h"

namespace testing_sound {

inline void AppendPage(Bytes& out, const ogg_page& page)
{
    // Each Ogg page is stored as a separate header and body, so both are appended in that order to
    // rebuild the page as it appears in a file.
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

inline Bytes EncodeVorbis(int rate, int samples)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    // Variable-bitrate encoding at quality 0.4, with two channels at the given rate.
    vorbis_encode_init_vbr(&vi, 2, rate, 0.4f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    // Seven is the stream serial number, which is written into every page of this stream.
    ogg_stream_init(&os, 7);
    Bytes out;
    ogg_packet h0, h1, h2;
    vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
    ogg_stream_packetin(&os, &h0);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    ogg_page page;
    // Flushing here, rather than paging out, forces the headers onto their own pages ahead of the
    // first audio page.
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);
    float** buffer = vorbis_analysis_buffer(&vd, samples);
    for (int i = 0; i < samples; ++i) {
        buffer[0][i] = 0.5f * std::sin(2 * 3.14159265f * 440 * i / rate);
        buffer[1][i] = 0.25f * std::sin(2 * 3.14159265f * 660 * i / rate);
    }
    vorbis_analysis_wrote(&vd, samples);
    // Writing zero samples marks the end of the input, so the loop below also receives the final
    // blocks.
    vorbis_analysis_wrote(&vd, 0);
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&vd, &op)) {
            ogg_stream_packetin(&os, &op);
            while (ogg_stream_pageout(&os, &page))
                AppendPage(out, page);
        }
    }
    // Pageout only emits full pages, so this flush writes whatever packets are still held in the
    // stream.
    while (ogg_stream_flush(&os, &page))
        AppendPage(out, page);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

}  // namespace testing_sound
