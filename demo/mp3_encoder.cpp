/*
 * Encodes 16-bit PCM of one or two channels into constant-bit-rate MP3 bytes with libmp3lame. The
 * encoder handle lives in a unique_ptr closed with lame_close, so each exception releases it.
 * Settings are fixed and checked by lame_init_params. The samples then go in chunks of 8192
 * frames, and the flush adds the last frames. Finally the LAME tag frame, computed only at the
 * end, overwrites the placeholder frame the encoder wrote first.
 */
#include "mp3_encoder.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lumora::demo {

std::string encodeMp3(const Pcm& pcm, int kbps, int outRate, bool mono) {
    if (pcm.channels != 1 && pcm.channels != 2) throw std::invalid_argument("MP3 needs one or two channels");
    std::unique_ptr<lame_global_flags, int (*)(lame_global_flags*)> lame(lame_init(), lame_close);
    if (!lame) throw std::runtime_error("lame_init failed");
    lame_global_flags* g = lame.get();
    lame_set_in_samplerate(g, pcm.rate);
    lame_set_out_samplerate(g, outRate > 0 ? outRate : pcm.rate);
    lame_set_num_channels(g, pcm.channels);
    lame_set_mode(g, pcm.channels == 2 && !mono ? JOINT_STEREO : MONO);
    lame_set_VBR(g, vbr_off);
    lame_set_brate(g, kbps);
    lame_set_quality(g, 7);
    lame_set_bWriteVbrTag(g, 1);
    lame_set_write_id3tag_automatic(g, 0);
    if (lame_init_params(g) < 0) throw std::runtime_error("lame_init_params refused the settings");

    std::string out;
    const std::size_t frames = pcm.frames();
    constexpr std::size_t kChunk = 8192;
    // LAME's worst case per call is 1.25 × samples + 7200 bytes, so one chunk of 8192 frames
    // always fits this buffer.
    std::vector<unsigned char> buffer(kChunk * 5 / 4 + 7200);
    for (std::size_t done = 0; done < frames; done += kChunk) {
        // n counts frames, not samples: 20,000 frames go in as 8192, 8192 and 3616.
        int n = int(std::min(kChunk, frames - done));
        // The offset in samples is frames times channels, because the samples are interleaved.
        const short* start = pcm.samples.data() + done * std::size_t(pcm.channels);
        int written = pcm.channels == 2
                          ? lame_encode_buffer_interleaved(g, const_cast<short*>(start), n, buffer.data(),
                                                           int(buffer.size()))
                          : lame_encode_buffer(g, start, start, n, buffer.data(), int(buffer.size()));
        if (written < 0) throw std::runtime_error("lame_encode_buffer failed");
        out.append(reinterpret_cast<const char*>(buffer.data()), std::size_t(written));
    }
    int written = lame_encode_flush(g, buffer.data(), int(buffer.size()));
    if (written < 0) throw std::runtime_error("lame_encode_flush failed");
    out.append(reinterpret_cast<const char*>(buffer.data()), std::size_t(written));

    // The encoder left room for the tag frame at the start; fill it in now.
    std::vector<unsigned char> tag(4096);
    std::size_t tagSize = lame_get_lametag_frame(g, tag.data(), tag.size());
    // Skipped when LAME gives no tag or the output is shorter than the tag.
    if (tagSize > 0 && tagSize <= out.size()) out.replace(0, tagSize, reinterpret_cast<const char*>(tag.data()), tagSize);
    return out;
}

} // namespace lumora::demo
