// The recording both playback benchmarks read: 20 s of 1280 x 720 H.264 at
// 30 fps with 16 kHz mono AAC in MP4, made by ffmpeg under a root of its own.
#pragma once

#include <string>

#include "kz_test.h"

namespace playbench {

struct Input {
    kztest::TempRoot root;
    std::string dev = "/mnt/sd/Normal/bench.mp4";
    std::string file = root.path(dev);
    bool ok = false;
    static constexpr int kFrames = 600;

    Input()
    {
        root.mkdirs("/mnt/sd/Normal");
        int st = 1;
        kztest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi "
                    "-i sine=frequency=440:sample_rate=16000 -t 20 -pix_fmt yuv420p -c:v libx264 -preset veryfast "
                    "-g 30 -bf 0 -b:v 4M -ac 1 -c:a aac -b:a 32k '" + file + "'",
                    &st);
        ok = st == 0;
    }
};

inline Input &input()
{
    static Input in;
    return in;
}

} // namespace playbench
