// Test clips made at test time with libavcodec's own encoders and
// libavformat's muxers: frames of planes a function gives, at high quality
// (quantiser 1), every frame a key frame or P frame (no B frames), and
// optionally a sound stream of one sine tone (16-bit PCM, mono). Header
// only, so only the programs that make clips link FFmpeg.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace testclip {

struct ClipSpec {
    const char* codec = "mpeg4";  // an encoder name: "mpeg4", "wmv2"
    const char* container = "avi";  // a muxer name: "avi", "asf"
    uint32_t width = 64;
    uint32_t height = 48;
    uint32_t frames = 10;
    uint32_t framesPerSecond = 25;
    // Fills frame i's planes (Y width x height, U and V at half size, each
    // row of its plane's width).
    std::function<void(uint32_t i, uint8_t* y, uint8_t* u, uint8_t* v)> fill;
    // A sine tone of this frequency over the whole clip (0: no sound
    // stream), at this sample rate.
    uint32_t toneHz = 0;
    uint32_t toneRate = 22050;
};

// A sound stream of a tone beside the clip's video; each call writes the
// samples up to the end of video frame i.
class ToneTrack {
public:
    // An empty string when the stream was added.
    std::string Open(AVFormatContext* out, const ClipSpec& spec) {
        m_spec = &spec;
        const AVCodec* codec = avcodec_find_encoder_by_name("pcm_s16le");
        if (!codec) return "no encoder pcm_s16le";
        m_enc = avcodec_alloc_context3(codec);
        m_stream = avformat_new_stream(out, nullptr);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_enc || !m_stream || !m_frame || !m_packet) return "out of memory";
        m_enc->sample_fmt = AV_SAMPLE_FMT_S16;
        m_enc->sample_rate = int(spec.toneRate);
        av_channel_layout_default(&m_enc->ch_layout, 1);
        m_enc->time_base = AVRational{1, int(spec.toneRate)};
        if (avcodec_open2(m_enc, codec, nullptr) < 0) return "sound encoder did not open";
        m_stream->time_base = m_enc->time_base;
        avcodec_parameters_from_context(m_stream->codecpar, m_enc);
        return {};
    }
    std::string WriteUpTo(AVFormatContext* out, uint32_t frameIndex) {
        const uint64_t end = uint64_t(frameIndex + 1) * m_spec->toneRate / m_spec->framesPerSecond;
        if (end <= m_written) return {};
        av_frame_unref(m_frame);
        m_frame->format = AV_SAMPLE_FMT_S16;
        m_frame->sample_rate = int(m_spec->toneRate);
        av_channel_layout_default(&m_frame->ch_layout, 1);
        m_frame->nb_samples = int(end - m_written);
        if (av_frame_get_buffer(m_frame, 0) < 0) return "no sound frame buffer";
        auto* samples = reinterpret_cast<int16_t*>(m_frame->data[0]);
        for (int k = 0; k < m_frame->nb_samples; ++k) {
            const double t = double(m_written + uint64_t(k)) / m_spec->toneRate;
            samples[k] = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * m_spec->toneHz * t)));
        }
        m_frame->pts = int64_t(m_written);
        m_written = end;
        if (avcodec_send_frame(m_enc, m_frame) < 0) return "sound encode failed";
        return Drain(out);
    }
    std::string Finish(AVFormatContext* out) {
        avcodec_send_frame(m_enc, nullptr);
        return Drain(out);
    }
    ~ToneTrack() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_enc);
    }

private:
    std::string Drain(AVFormatContext* out) {
        while (avcodec_receive_packet(m_enc, m_packet) == 0) {
            av_packet_rescale_ts(m_packet, m_enc->time_base, m_stream->time_base);
            m_packet->stream_index = m_stream->index;
            if (av_interleaved_write_frame(out, m_packet) < 0) return "sound write failed";
        }
        return {};
    }

    const ClipSpec*  m_spec = nullptr;
    AVCodecContext*  m_enc = nullptr;
    AVStream*        m_stream = nullptr;
    AVFrame*         m_frame = nullptr;
    AVPacket*        m_packet = nullptr;
    uint64_t         m_written = 0;
};

// Writes the clip; an empty string on success, else what failed.
inline std::string EncodeClip(const std::string& path, const ClipSpec& spec) {
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.codec);
    if (!codec) return std::string("no encoder ") + spec.codec;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, spec.container, path.c_str()) < 0 || !out)
        return "no muxer";
    std::string error;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ToneTrack tone;
    auto drain = [&]() {
        while (avcodec_receive_packet(enc, packet) == 0) {
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out, packet) < 0) error = "write failed";
        }
    };
    if (!enc || !stream || !frame || !packet) {
        error = "out of memory";
    } else {
        enc->width = int(spec.width);
        enc->height = int(spec.height);
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->time_base = AVRational{1, int(spec.framesPerSecond)};
        enc->framerate = AVRational{int(spec.framesPerSecond), 1};
        enc->gop_size = 12;
        enc->max_b_frames = 0;
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = FF_QP2LAMBDA * 1;
        enc->thread_count = 1;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(enc, codec, nullptr) < 0) error = "encoder did not open";
    }
    if (error.empty() && spec.toneHz) error = tone.Open(out, spec);
    if (error.empty()) {
        stream->time_base = enc->time_base;
        avcodec_parameters_from_context(stream->codecpar, enc);
        if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) error = "cannot write " + path;
        else if (avformat_write_header(out, nullptr) < 0) error = "header failed";
    }
    if (error.empty()) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = int(spec.width);
        frame->height = int(spec.height);
        const uint32_t cw = spec.width / 2, ch = spec.height / 2;
        std::vector<uint8_t> y(size_t(spec.width) * spec.height), u(size_t(cw) * ch), v(size_t(cw) * ch);
        if (av_frame_get_buffer(frame, 0) < 0) error = "no frame buffer";
        for (uint32_t i = 0; error.empty() && i < spec.frames; ++i) {
            spec.fill(i, y.data(), u.data(), v.data());
            av_frame_make_writable(frame);
            for (uint32_t r = 0; r < spec.height; ++r)
                std::copy_n(&y[size_t(r) * spec.width], spec.width, frame->data[0] + r * frame->linesize[0]);
            for (uint32_t r = 0; r < ch; ++r) {
                std::copy_n(&u[size_t(r) * cw], cw, frame->data[1] + r * frame->linesize[1]);
                std::copy_n(&v[size_t(r) * cw], cw, frame->data[2] + r * frame->linesize[2]);
            }
            frame->pts = i;
            frame->quality = enc->global_quality;
            if (avcodec_send_frame(enc, frame) < 0) error = "encode failed";
            drain();
            if (error.empty() && spec.toneHz) error = tone.WriteUpTo(out, i);
        }
        avcodec_send_frame(enc, nullptr);
        drain();
        if (error.empty() && spec.toneHz) error = tone.Finish(out);
        if (av_write_trailer(out) < 0 && error.empty()) error = "trailer failed";
    }
    if (out->pb) avio_closep(&out->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avformat_free_context(out);
    return error;
}

// The container's duration in seconds (0 when unknown).
inline double ContainerDuration(const std::string& path) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return 0.0;
    double seconds = 0.0;
    if (avformat_find_stream_info(in, nullptr) >= 0 && in->duration != AV_NOPTS_VALUE)
        seconds = double(in->duration) / AV_TIME_BASE;
    avformat_close_input(&in);
    return seconds;
}

}  // namespace testclip
