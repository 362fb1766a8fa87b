#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>

// HLS streams of the local site: the files under dir (made by make_hls.sh from FFmpeg's test sources:
// master playlists, media playlists, MPEG-TS segments, AES-128 keys) served under /hls/. A first path
// component starting with "_" carries faults for everything below it, so the relative addresses inside
// the playlists keep them: /hls/_rate=100000,missing=seg002.ts/plain/master.m3u8. stop ends slow answers;
// version gives the version of mutable content of a key (/control/version).
void AddHlsRoutes(httplib::Server& server, const std::string& dir, const std::atomic<bool>& stop,
                  const std::function<int(const std::string&)>& version);
