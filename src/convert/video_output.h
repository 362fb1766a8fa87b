#pragma once

#include <QString>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
}

class TCustomFFmpeg;
struct TOutputStream;

// The video path of one output stream: crop, user filters, scaling, padding and pixel format conversion
// through one libavfilter graph (skipped when the picture already fits), frame rate synchronisation by
// dropping and repeating frames, and encoding.
class TVideoOutput {
public:
    TVideoOutput(TCustomFFmpeg& engine, TOutputStream& ost, bool variableFrameRate);
    ~TVideoOutput();
    TVideoOutput(const TVideoOutput&) = delete;
    TVideoOutput& operator=(const TVideoOutput&) = delete;

    // A decoded picture that belongs at `ptsUs` of the output time line.
    void Push(AVFrame* frame, int64_t ptsUs);
    void Flush();

private:
    bool needsGraph(const AVFrame* f) const;
    void buildGraph(const AVFrame* f);
    QString chainText() const;
    void drainGraph();
    void synchronise(AVFrame* f, int64_t ptsUs);
    void encode(AVFrame* frame);

    TCustomFFmpeg& m_engine;
    TOutputStream& m_ost;
    AVCodecContext* m_enc;
    bool m_vfr;
    AVFilterGraph* m_graph = nullptr;
    AVFilterContext* m_src = nullptr;
    AVFilterContext* m_sink = nullptr;
    int m_graphWidth = 0, m_graphHeight = 0, m_graphFormat = -1;
    bool m_direct = false;  // the last picture went straight to the encoder
    AVFrame* m_filtered = nullptr;
    AVPacket* m_packet = nullptr;
};
