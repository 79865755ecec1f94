// The FFmpeg media backend: a filter graph whose source demuxes the file
// with libavformat, decodes its first video stream with libavcodec (the
// decoder's own threads off: the graph's streaming thread decodes) and
// converts each frame with libswscale to YV12 of the stream's size. The
// first sound stream is decoded along the way and resampled with
// libswresample to the audio output's format for the graph's stream voice.
// The only engine code that includes FFmpeg.
#pragma once
#include "platform/media/Media.h"

namespace platform::media::ffmpeg {

// Switches for tests and benchmarks.
struct TestSwitches {
    double clockScale = 1.0;  // stream seconds per wall-clock second (0: unpaced)
};
TestSwitches& GetTestSwitches();

Result CreateFfmpegGraph(GraphBuilder** out);

}  // namespace platform::media::ffmpeg
