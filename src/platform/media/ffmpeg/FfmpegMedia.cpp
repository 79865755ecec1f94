/*
 * Plays a media file through FFmpeg as a frame source for the filter graph. FfmpegSource::Open
 * finds the first video stream that is not an attached picture, plus the first audio stream, and
 * opens a decoder for each. ReadFrame then pulls packets from the file: video packets go to the
 * video decoder and each picture is scaled into YV12, while audio packets are decoded and
 * resampled into m_soundOut on the side until TakeSound collects them. Rewind seeks back to the
 * stream start, or reopens the file when seeking fails. FfmpegGraph builds one source per opened
 * file.
 */
#include "platform/media/ffmpeg/FfmpegMedia.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/media/FilterGraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/audio/Audio.h"

namespace platform::media::ffmpeg {

namespace {

// Shared by every graph in the process; each OpenSource reads clockScale afresh.
TestSwitches g_switches;

// A demuxer, decoder and converter over one file.
class FfmpegSource final : public FrameSource {
public:
    // Close frees whatever a partial or failed Open left behind, so a source that failed to open
    // is simply deleted.
    ~FfmpegSource() override { Close(); }

    // False when the file cannot be read, has no video stream or no
    // decoder for it.
    bool Open(const std::string& path) {
        // Kept so Rewind can reopen a container that cannot seek.
        m_path = path;
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(m_format, nullptr) < 0) return false;
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            const AVStream* s = m_format->streams[i];
            // Cover art is stored as a video stream with the attached-picture flag; skipping it
            // picks the real movie track.
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                m_stream = int(i);
                break;
            }
        }
        if (m_stream < 0) return false;
        AVStream* stream = m_format->streams[m_stream];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) return false;
        m_decoder = avcodec_alloc_context3(codec);
        if (!m_decoder || avcodec_parameters_to_context(m_decoder, stream->codecpar) < 0) return false;
        // One decoder thread: the graph's streaming thread does the decoding.
        m_decoder->thread_count = 1;
        if (avcodec_open2(m_decoder, codec, nullptr) < 0) return false;
        // A negative size clamps to 0, which fails the check further down.
        m_width = uint32_t(std::max(0, m_decoder->width));
        m_height = uint32_t(std::max(0, m_decoder->height));
        m_timeBase = av_q2d(stream->time_base);
        // Frame times are measured from this start, so a stream that begins at a nonzero timestamp
        // still plays from 0 s.
        m_start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        // Container duration is in AV_TIME_BASE units (microseconds), e.g. 12,500,000 gives 12.5
        // s; the stream's own duration, in its time base, is the fallback.
        if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
            m_duration = double(m_format->duration) / AV_TIME_BASE;
        else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            m_duration = double(stream->duration) * m_timeBase;
        // Example: a guessed rate of 25/1 inverts to an interval of 0.04 s; an unknown rate leaves
        // m_interval at 0.
        const AVRational rate = av_guess_frame_rate(m_format, stream, nullptr);
        if (rate.num > 0 && rate.den > 0) m_interval = av_q2d(av_inv_q(rate));
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        // A zero size would mean zero-byte frames that nothing could display.
        if (!m_packet || !m_frame || m_width == 0 || m_height == 0) return false;
        // A sound stream that cannot be decoded leaves the movie silent.
        if (!OpenSound()) CloseSound();
        return true;
    }

    // Open clears m_sound when the sound stream fails, so this is true only when sound decoding is
    // fully set up.
    bool HasSound() const override { return m_sound != nullptr; }

    // Appends everything resampled so far and empties the buffer; *start is the time of the first
    // appended sample, so the next batch starts a fresh time base.
    bool TakeSound(std::vector<int16_t>* out, double* start) override {
        if (m_soundOut.empty()) return false;
        *start = m_soundOutStart;
        out->insert(out->end(), m_soundOut.begin(), m_soundOut.end());
        m_soundOut.clear();
        return true;
    }

    uint32_t GetWidth() const override { return m_width; }
    uint32_t GetHeight() const override { return m_height; }
    double GetDuration() const override { return m_duration; }
    double GetFrameInterval() const override { return m_interval; }

    bool ReadFrame(uint8_t* out, size_t capacity, double* time, int32_t* bytes) override {
        // The caller's buffer must hold a whole frame of the stream's size; smaller capacities are
        // refused before anything is decoded.
        const size_t full = YV12FrameBytes(m_width, m_height);
        if (!m_decoder || capacity < full) return false;
        for (;;) {
            // Frames the decoder has already buffered are drained before more packets are read.
            const int got = avcodec_receive_frame(m_decoder, m_frame);
            if (got == 0) {
                const bool converted = Convert(out);
                int64_t pts = m_frame->best_effort_timestamp;
                av_frame_unref(m_frame);
                // A frame that cannot be scaled is dropped, and the loop moves on to the next one.
                if (!converted) continue;
                // Example: pts 3003 with m_start 0 and time base 1/30000 gives about 0.1 s. A
                // frame without pts falls back to its index times the interval.
                const double t = pts != AV_NOPTS_VALUE ? double(pts - m_start) * m_timeBase
                                                       : double(m_delivered) * m_interval;
                *time = std::max(0.0, t);
                *bytes = int32_t(full);
                // Counts delivered frames for that fallback; Rewind and Close reset it.
                ++m_delivered;
                return true;
            }
            // After the flush, EAGAIN or EOF both mean the file is done; the sound's tail is
            // drained then, once.
            if (got != AVERROR(EAGAIN) || m_flushed) {
                if (m_flushed) FlushSound();
                return false;
            }
            // The decoder wants input: the next packet of the stream, or
            // the flush at the end of the file (or at a read error, so a
            // truncated file plays what it holds).
            const int read = av_read_frame(m_format, m_packet);
            // av_read_frame returns negative both at end of file and on error; both cases flush
            // the decoder.
            if (read < 0) {
                avcodec_send_packet(m_decoder, nullptr);
                m_flushed = true;
                continue;
            }
            // Audio is decoded as its packets come up, so sound keeps pace with the video read
            // position.
            if (m_packet->stream_index == m_stream) avcodec_send_packet(m_decoder, m_packet);  // a damaged packet is skipped
            else if (m_sound && m_packet->stream_index == m_soundStream) DecodeSound(m_packet);
            av_packet_unref(m_packet);
        }
    }

    bool Rewind() override {
        if (!m_decoder) return false;
        // AVSEEK_FLAG_BACKWARD lands on the keyframe at or before the start, so decoding can
        // resume from a clean point.
        if (av_seek_frame(m_format, m_stream, m_start, AVSEEK_FLAG_BACKWARD) >= 0) {
            // Pictures still buffered from before the seek would otherwise come out first.
            avcodec_flush_buffers(m_decoder);
            m_flushed = false;
            m_delivered = 0;
            ResetSound();
            return true;
        }
        // A container that cannot seek is opened again.
        const uint32_t w = m_width, h = m_height;
        Close();
        return Open(m_path) && m_width == w && m_height == h;
    }

private:
    // Opens the file's first sound stream with its decoder and a resampler
    // to the audio output's format; false when there is none to play.
    bool OpenSound() {
        // Only the first audio stream is used, even when the file holds several.
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                m_soundStream = int(i);
                break;
            }
        // Every false return here leaves partial state that Open releases through CloseSound.
        if (m_soundStream < 0) return false;
        const AVStream* stream = m_format->streams[m_soundStream];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) return false;
        m_sound = avcodec_alloc_context3(codec);
        if (!m_sound || avcodec_parameters_to_context(m_sound, stream->codecpar) < 0) return false;
        m_sound->thread_count = 1;
        if (avcodec_open2(m_sound, codec, nullptr) < 0 || m_sound->sample_rate <= 0) return false;
        // The resampler needs a concrete layout, so an unspecified order is replaced by the
        // default layout for that channel count.
        if (m_sound->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&m_sound->ch_layout, m_sound->ch_layout.nb_channels);
        m_soundFrame = av_frame_alloc();
        m_soundTimeBase = av_q2d(stream->time_base);
        return m_soundFrame != nullptr && MakeResampler(m_sound->sample_fmt, m_sound->sample_rate, &m_sound->ch_layout);
    }

    // Converts from the given input format to interleaved 16-bit stereo at the audio output rate.
    bool MakeResampler(AVSampleFormat format, int rate, AVChannelLayout* layout) {
        // Frees any previous resampler; ResampleFrame calls this again whenever the input format
        // changes.
        swr_free(&m_resampler);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&m_resampler, &stereo, AV_SAMPLE_FMT_S16, int(audio::kOutputRate), layout, format,
                                rate, 0, nullptr) < 0 ||
            swr_init(m_resampler) < 0) {
            swr_free(&m_resampler);
            return false;
        }
        // Recorded so ResampleFrame can tell when a frame no longer matches this resampler.
        m_resamplerFormat = format;
        m_resamplerRate = rate;
        av_channel_layout_uninit(&m_resamplerLayout);
        return av_channel_layout_copy(&m_resamplerLayout, layout) >= 0;
    }

    void DecodeSound(const AVPacket* packet) {
        // A null packet is the flush: its result is ignored so the decoder's last frames are still
        // drained.
        if (avcodec_send_packet(m_sound, packet) < 0 && packet) return;  // a damaged packet is skipped
        while (avcodec_receive_frame(m_sound, m_soundFrame) == 0) {
            ResampleFrame(m_soundFrame);
            av_frame_unref(m_soundFrame);
        }
    }

    // The decoder's and the resampler's last samples at the end of the file.
    void FlushSound() {
        // Runs once per play-through; ResetSound clears the flag after a rewind.
        if (!m_sound || m_soundFlushed) return;
        m_soundFlushed = true;
        DecodeSound(nullptr);
        // A null input with 0 samples makes swr_convert hand out the samples it is still holding
        // back.
        if (m_resampler) AppendResampled(nullptr, 0);
    }

    void ResampleFrame(const AVFrame* frame) {
        // Empty frames and frames with no rate carry nothing to resample.
        if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return;
        // A stream whose format changes midway gets a new resampler.
        if (!m_resampler || frame->format != m_resamplerFormat || frame->sample_rate != m_resamplerRate ||
            av_channel_layout_compare(&frame->ch_layout, &m_resamplerLayout) != 0) {
            // A copy, because an unspecified order must be replaced by a default layout without
            // changing the frame.
            AVChannelLayout layout{};
            if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
            else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
                return;
            const bool made = MakeResampler(AVSampleFormat(frame->format), frame->sample_rate, &layout);
            av_channel_layout_uninit(&layout);
            if (!made) return;
        }
        // Only the first chunk of a batch sets the batch start; later chunks follow it sample by
        // sample.
        if (m_soundOut.empty()) {
            // The first output frame's time: the frame's own, less what the
            // resampler still holds back.
            const int64_t pts = frame->best_effort_timestamp;
            // swr_get_delay counts in input samples, so dividing by the input rate gives seconds.
            // Example: pts 48000 in time base 1/48000 is 1.0 s; with start 0 and a delay of 480
            // samples, the batch starts at 0.99 s.
            const double delay = double(swr_get_delay(m_resampler, frame->sample_rate)) / frame->sample_rate;
            m_soundOutStart = pts != AV_NOPTS_VALUE ? std::max(0.0, double(pts) * m_soundTimeBase - StartSeconds() - delay)
                                                    : m_soundNext;
        }
        // extended_data holds one pointer per plane for planar formats, or one pointer for packed
        // ones; swr_convert takes either form.
        AppendResampled(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    void AppendResampled(const uint8_t** input, int samples) {
        // An upper bound on output frames for this input plus what the resampler holds; each frame
        // is two int16 values (left, right).
        const int room = swr_get_out_samples(m_resampler, samples);
        if (room <= 0) return;
        const size_t at = m_soundOut.size();
        m_soundOut.resize(at + size_t(room) * 2);
        uint8_t* output = reinterpret_cast<uint8_t*>(m_soundOut.data() + at);
        const int made = swr_convert(m_resampler, &output, room, input, samples);
        // Shrinks to the frames actually produced; a negative (failed) result adds nothing.
        m_soundOut.resize(at + size_t(std::max(made, 0)) * 2);
        // Flushed samples that open an empty buffer have no pts of their own, so they continue
        // from the end of the previous batch.
        if (made > 0 && at == 0 && input == nullptr) m_soundOutStart = m_soundNext;
        // Example: 1,920 values in the buffer are 960 stereo frames, ending 960 / kOutputRate
        // seconds after m_soundOutStart.
        m_soundNext = m_soundOutStart + double(m_soundOut.size() / 2) / audio::kOutputRate;
    }

    double StartSeconds() const { return double(m_start) * m_timeBase; }

    // Back to the start: nothing decoded is kept.
    void ResetSound() {
        if (!m_sound) return;
        // Discards decoder state from before the seek; reinitialising the resampler also drops the
        // samples it was holding.
        avcodec_flush_buffers(m_sound);
        if (m_resampler) swr_init(m_resampler);
        m_soundOut.clear();
        m_soundOutStart = m_soundNext = 0.0;
        m_soundFlushed = false;
    }

    void CloseSound() {
        swr_free(&m_resampler);
        av_channel_layout_uninit(&m_resamplerLayout);
        av_frame_free(&m_soundFrame);
        avcodec_free_context(&m_sound);
        // With the stream index reset and m_sound freed, HasSound reports no sound and ReadFrame
        // no longer routes audio packets.
        m_soundStream = -1;
        m_soundOut.clear();
        m_soundFlushed = false;
    }

    // The decoded frame as Y, V, U planes of the connected size; false when
    // it cannot be converted.
    bool Convert(uint8_t* out) {
        const int w = int(m_width), h = int(m_height);
        // The cached context is reused while the input size and format stay the same, and rebuilt
        // when they change.
        m_scaler = sws_getCachedContext(m_scaler, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), w,
                                        h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scaler) return false;
        const int cw = w / 2, ch = h / 2;
        uint8_t* y = out;
        // YV12 stores V before U, so the U pointer below goes after the V plane.
        uint8_t* v = out + size_t(w) * h;
        uint8_t* u = v + size_t(cw) * ch;
        if ((w | h) % 2 == 0) {
            // YUV420P expects its planes in Y, U, V order; these pointers place them in YV12 order
            // in memory.
            uint8_t* planes[4] = {y, u, v, nullptr};
            int pitches[4] = {w, cw, cw, 0};
            return sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, pitches) > 0;
        }
        // Odd sizes: the converter's chroma planes round up; the frame's
        // round down.
        const int sw = (w + 1) / 2, sh = (h + 1) / 2;
        // Room for both rounded-up chroma planes, one after the other.
        m_scratch.resize(size_t(sw) * sh * 2);
        uint8_t* planes[4] = {y, m_scratch.data(), m_scratch.data() + size_t(sw) * sh, nullptr};
        int pitches[4] = {w, sw, sw, 0};
        if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, pitches) <= 0)
            return false;
        for (int row = 0; row < ch; ++row) {
            std::memcpy(u + size_t(row) * cw, planes[1] + size_t(row) * sw, size_t(cw));
            std::memcpy(v + size_t(row) * cw, planes[2] + size_t(row) * sw, size_t(cw));
        }
        // Zeroes whatever YV12FrameBytes counts past the Y and both rounded-down chroma planes, so
        // no old buffer contents remain there.
        std::memset(out + size_t(w) * h + 2 * size_t(cw) * ch, 0,
                    YV12FrameBytes(m_width, m_height) - size_t(w) * h - 2 * size_t(cw) * ch);
        return true;
    }

    // Each free call here accepts null, so Close is safe on a half-opened source and when called
    // twice; m_path is kept for Rewind.
    void Close() {
        CloseSound();
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
        m_stream = -1;
        m_flushed = false;
        m_delivered = 0;
    }

    std::string          m_path;
    AVFormatContext*     m_format = nullptr;
    AVCodecContext*      m_decoder = nullptr;
    SwsContext*          m_scaler = nullptr;
    AVPacket*            m_packet = nullptr;
    AVFrame*             m_frame = nullptr;
    std::vector<uint8_t> m_scratch;
    // The video stream index; -1 until Open finds one.
    int                  m_stream = -1;
    uint32_t             m_width = 0, m_height = 0;
    // Seconds per tick of the video stream's time base.
    double               m_timeBase = 0.0;
    // The first pts of the video stream in its own ticks; frame and sound times are measured from
    // it.
    int64_t              m_start = 0;
    double               m_duration = 0.0;
    // Seconds per frame, or 0 when the frame rate is unknown.
    double               m_interval = 0.0;
    uint64_t             m_delivered = 0;
    // Set once the decoder has been sent the null packet; after that it only drains.
    bool                 m_flushed = false;

    // The sound stream: its decoder, the resampler to 16-bit stereo at the
    // output rate, and the output not yet taken, from m_soundOutStart on.
    int                  m_soundStream = -1;
    AVCodecContext*      m_sound = nullptr;
    AVFrame*             m_soundFrame = nullptr;
    SwrContext*          m_resampler = nullptr;
    // The input format, rate and layout the current resampler was built for.
    AVSampleFormat       m_resamplerFormat = AV_SAMPLE_FMT_NONE;
    int                  m_resamplerRate = 0;
    AVChannelLayout      m_resamplerLayout{};
    // Seconds per tick of the sound stream's time base.
    double               m_soundTimeBase = 0.0;
    // Interleaved left/right samples at the output rate, not yet taken.
    std::vector<int16_t> m_soundOut;
    double               m_soundOutStart = 0.0;
    double               m_soundNext = 0.0;  // the time just after the last output frame
    bool                 m_soundFlushed = false;
};

class FfmpegGraph final : public FilterGraph {
protected:
    FrameSource* OpenSource(const std::string& nativePath, Result* result) override {
        // nothrow: a failed allocation is reported as kErrOutOfMemory instead of throwing.
        auto* source = new (std::nothrow) FfmpegSource();
        if (!source) {
            *result = kErrOutOfMemory;
            return nullptr;
        }
        if (!source->Open(nativePath)) {
            // The destructor's Close frees whatever Open had opened before it failed.
            delete source;
            *result = kErrFail;
            return nullptr;
        }
        // Applied on each successful open, so a switch changed between opens affects the next
        // graph's pacing.
        SetClockScale(g_switches.clockScale);
        return source;
    }
};

}  // namespace

TestSwitches& GetTestSwitches() { return g_switches; }

Result CreateFfmpegGraph(GraphBuilder** out) {
    if (!out) return kErrPointer;
    // Damaged and unknown files are answered with results; the libraries'
    // own messages would only repeat them on standard error.
    static std::once_flag quiet;
    // The log level is global to the FFmpeg libraries; call_once sets it once, even when graphs
    // are created from several threads.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* graph = new (std::nothrow) FfmpegGraph();
    *out = graph;
    // On allocation failure *out is set to null along with the error.
    return graph ? kOk : kErrOutOfMemory;
}

}  // namespace platform::media::ffmpeg
