#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

class TCustomFFmpeg;
struct TOutputStream;

// The audio path of one output stream: volume, drift correction and resampling (libswresample), a sample
// FIFO, and encoding in whole encoder frames.
class TAudioOutput {
public:
    TAudioOutput(TCustomFFmpeg& engine, TOutputStream& ost);
    ~TAudioOutput();
    TAudioOutput(const TAudioOutput&) = delete;
    TAudioOutput& operator=(const TAudioOutput&) = delete;

    // A decoded frame whose first sample belongs at `ptsUs` of the output time line.
    void Push(const AVFrame* frame, int64_t ptsUs);
    // Drains the resampler and the FIFO (the last frame padded when the encoder needs whole frames), then
    // the encoder.
    void Flush();

private:
    void setupResampler(const AVFrame* frame);
    void correctDrift(int64_t ptsUs);
    void convert(const uint8_t** data, int samples);
    void applyVolume(uint8_t** data, int samples) const;
    void encodeFifo(bool final);
    void encode(AVFrame* frame);

    TCustomFFmpeg& m_engine;
    TOutputStream& m_ost;
    AVCodecContext* m_enc;
    SwrContext* m_swr = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVChannelLayout m_inLayout{};     // the resampler's input layout
    AVChannelLayout m_frameLayout{};  // the decoder's layout it was made for
    int m_inRate = 0;
    int m_inFormat = -1;
    int m_frameSize = 1024;
    bool m_started = false;
    uint8_t** m_buffer = nullptr;
    int m_bufferSamples = 0;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};
