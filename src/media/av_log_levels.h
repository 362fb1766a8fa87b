#pragma once

extern "C" {
#include <libavutil/log.h>
}

// The engine speaks in small levels: -1 run errors, 0 failures, 1 information, 2 details, 3 and more
// everything. The libraries speak in AV_LOG_* levels. Both scales meet here.
inline int EngineToAVLevel(int level) {
    if (level < 0) return AV_LOG_FATAL;
    switch (level) {
        case 0:
            return AV_LOG_ERROR;
        case 1:
            return AV_LOG_INFO;
        case 2:
            return AV_LOG_VERBOSE;
        case 3:
            return AV_LOG_DEBUG;
        default:
            return AV_LOG_TRACE;
    }
}

inline int AVToEngineLevel(int avLevel) {
    if (avLevel <= AV_LOG_FATAL) return -1;
    if (avLevel <= AV_LOG_ERROR) return 0;
    if (avLevel <= AV_LOG_INFO) return 1;  // warnings count as information
    if (avLevel <= AV_LOG_VERBOSE) return 2;
    if (avLevel <= AV_LOG_DEBUG) return 3;
    return 4;
}
