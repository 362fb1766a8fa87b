#!/usr/bin/env bash
# Makes the local site's HLS streams from FFmpeg's test sources:
#   make_hls.sh FFMPEG OUTDIR [SECONDS]
# OUTDIR/plain and OUTDIR/aes each hold master.m3u8 and three variants (v0 256x144, v1 426x240, v2 640x360:
# H.264 with a key frame every second, AAC sound) cut into one-second MPEG-TS segments. The aes stream is
# encrypted with AES-128 (key OUTDIR/aes/stream.key): v2 without an IV in the playlist (the media sequence
# number is the IV), v0 and v1 with an explicit IV. OUTDIR/single is v1 as one file with byte ranges.
# OUTDIR/disc is v1's first three segments, then, after EXT-X-DISCONTINUITY, three of another encoding
# whose timestamps start over. OUTDIR/split is v1 with its sound as a separate audio rendition (EXT-X-MEDIA).
set -euo pipefail
ffmpeg=$1 out=$2 seconds=${3:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out.tmp" && mkdir -p "$out.tmp/plain" "$out.tmp/aes" "$out.tmp/single" "$out.tmp/disc" \
    "$out.tmp/split/video" "$out.tmp/split/audio"
# The key is fixed so that a run is reproducible; the IV of v0/v1 too.
printf '\x10\x32\x54\x76\x98\xba\xdc\xfe\x01\x23\x45\x67\x89\xab\xcd\xef' >"$out.tmp/aes/stream.key"

variants=("256x144 150k 150000" "426x240 300k 330000" "640x360 600k 680000")
for i in 0 1 2; do
    read -r size vrate bandwidth <<<"${variants[$i]}"
    "$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
        -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v "$vrate" -g 25 -keyint_min 25 -sc_threshold 0 \
        -c:a aac -b:a 64k -shortest -f mpegts "$work/v$i.ts"
    mkdir -p "$out.tmp/plain/v$i" "$out.tmp/aes/v$i"
    "$ffmpeg" -hide_banner -loglevel error -y -i "$work/v$i.ts" -c copy -f hls -hls_time 1 \
        -hls_playlist_type vod -hls_segment_filename "$out.tmp/plain/v$i/seg%03d.ts" "$out.tmp/plain/v$i/index.m3u8"
    if [ "$i" = 2 ]; then
        # The muxer always writes an IV; this variant is encrypted here so that its playlist can leave it out.
        key=$(od -An -tx1 "$out.tmp/aes/stream.key" | tr -d ' \n')
        n=0
        for seg in "$out.tmp/plain/v$i"/seg*.ts; do
            # The bytes as they are (data in, data out), through FFmpeg's AES-128-CBC writer.
            "$ffmpeg" -hide_banner -loglevel error -y -f data -i "$seg" -map 0 -c copy -f data \
                -encryption_key "$key" -encryption_iv "$(printf '%032x' "$n")" "crypto:$out.tmp/aes/v$i/$(basename "$seg")"
            n=$((n + 1))
        done
        sed 's|^#EXT-X-PLAYLIST-TYPE:VOD$|&\n#EXT-X-KEY:METHOD=AES-128,URI="../stream.key"|' \
            "$out.tmp/plain/v$i/index.m3u8" >"$out.tmp/aes/v$i/index.m3u8"
    else
        printf '../stream.key\n%s\n00112233445566778899aabbccddee0%s\n' "$out.tmp/aes/stream.key" "$i" \
            >"$work/keyinfo$i"
        "$ffmpeg" -hide_banner -loglevel error -y -i "$work/v$i.ts" -c copy -f hls -hls_time 1 \
            -hls_playlist_type vod -hls_key_info_file "$work/keyinfo$i" \
            -hls_segment_filename "$out.tmp/aes/v$i/seg%03d.ts" "$out.tmp/aes/v$i/index.m3u8"
    fi
    {
        [ "$i" = 0 ] && printf '#EXTM3U\n#EXT-X-VERSION:3\n'
        printf '#EXT-X-STREAM-INF:BANDWIDTH=%s,RESOLUTION=%s,CODECS="avc1.64001e,mp4a.40.2"\nv%s/index.m3u8\n' \
            "$bandwidth" "$size" "$i"
    } >>"$work/master.m3u8"
done
cp "$work/master.m3u8" "$out.tmp/plain/master.m3u8"
cp "$work/master.m3u8" "$out.tmp/aes/master.m3u8"
"$ffmpeg" -hide_banner -loglevel error -y -i "$work/v1.ts" -c copy -f hls -hls_time 1 -hls_playlist_type vod \
    -hls_flags single_file -hls_segment_filename "$out.tmp/single/all.ts" "$out.tmp/single/index.m3u8"
"$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i "testsrc=size=426x240:rate=25:duration=3" \
    -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=3" -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -b:v 300k -g 25 -keyint_min 25 -sc_threshold 0 -c:a aac -b:a 64k -shortest -f mpegts "$work/other.ts"
"$ffmpeg" -hide_banner -loglevel error -y -i "$work/other.ts" -c copy -f hls -hls_time 1 -hls_playlist_type vod \
    -hls_segment_filename "$out.tmp/disc/b%03d.ts" "$work/other.m3u8"
cp "$out.tmp/plain/v1/seg000.ts" "$out.tmp/plain/v1/seg001.ts" "$out.tmp/plain/v1/seg002.ts" "$out.tmp/disc/"
{
    printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n'
    for i in 0 1 2; do printf '#EXTINF:1.000000,\nseg00%d.ts\n' "$i"; done
    printf '#EXT-X-DISCONTINUITY\n'
    grep -A1 '^#EXTINF' "$work/other.m3u8" | grep -v -- '^--$'
    printf '#EXT-X-ENDLIST\n'
} >"$out.tmp/disc/index.m3u8"
for kind in video audio; do
    "$ffmpeg" -hide_banner -loglevel error -y -i "$work/v1.ts" -map "0:${kind:0:1}" -c copy -f hls -hls_time 1 \
        -hls_playlist_type vod -hls_segment_filename "$out.tmp/split/$kind/seg%03d.ts" "$out.tmp/split/$kind/index.m3u8"
done
printf '#EXTM3U\n#EXT-X-VERSION:3\n%s\n%s\nvideo/index.m3u8\n' \
    '#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="aud",NAME="English",DEFAULT=YES,AUTOSELECT=YES,URI="audio/index.m3u8"' \
    '#EXT-X-STREAM-INF:BANDWIDTH=330000,RESOLUTION=426x240,CODECS="avc1.64001e,mp4a.40.2",AUDIO="aud"' \
    >"$out.tmp/split/master.m3u8"
rm -rf "$out" && mv "$out.tmp" "$out"
