// Times EncodeJpeg alone, in this process, on pictures made here: many small
// ones (GIF-like: few colours, flat areas, some dithering) and a few of 640x480.
//
//   jpeg_encode_bench [SMALL_COUNT [SIDE [LARGE_COUNT]]]     (defaults 3000 40 20)
//
// Prints the CPU time (of this thread) per picture of each set, the median of
// five rounds, at quality 75. Run it pinned to one core (taskset -c N) on a
// quiet machine; the pictures are the same from run to run.
#include "picture/JpegEncoder.h"
#include "picture/qt/PictureImage.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

std::int64_t cpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A GIF-like picture: a palette of a few colours, gradients dithered onto it,
// rectangles of flat colour and a little noise.
QImage gifLike(int width, int height, std::mt19937& random) {
    std::vector<QRgb> palette(2 + random() % 30);
    for (QRgb& colour : palette) colour = 0xff000000u | static_cast<QRgb>(random() & 0xffffffu);
    QImage picture(width, height, QImage::Format_RGB888);
    const int kind = static_cast<int>(random() % 3);
    const int rectangles = static_cast<int>(random() % 6);
    struct Box {
        int left, top, right, bottom;
        QRgb colour;
    };
    std::vector<Box> boxes;
    for (int i = 0; i < rectangles; ++i) {
        const int left = static_cast<int>(random() % width), top = static_cast<int>(random() % height);
        boxes.push_back({left, top, left + 1 + static_cast<int>(random() % width),
                         top + 1 + static_cast<int>(random() % height), palette[random() % palette.size()]});
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::size_t index = 0;
            if (kind == 0) index = ((x + y) * palette.size() / (width + height) + ((x ^ y) & 1)) % palette.size();
            if (kind == 1) index = random() % palette.size();
            if (kind == 2) index = (x / 5 + y / 7) % palette.size();
            QRgb colour = palette[index];
            for (const Box& box : boxes)
                if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) colour = box.colour;
            picture.setPixel(x, y, colour);
        }
    }
    return picture;
}

// CPU nanoseconds per picture of encoding all of pictures, the median of five rounds.
double nanosecondsPerPicture(const std::vector<Picture>& pictures, std::int64_t* bytes) {
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        std::int64_t total = 0;
        const std::int64_t start = cpuNanoseconds();
        for (const Picture& picture : pictures) total += EncodeJpeg(picture, 75).bytes.size();
        rounds.push_back(double(cpuNanoseconds() - start) / double(pictures.size()));
        *bytes = total;
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

}  // namespace

int main(int argc, char* argv[]) {
    const int smallCount = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int side = argc > 2 ? std::atoi(argv[2]) : 40;
    const int largeCount = argc > 3 ? std::atoi(argv[3]) : 20;
    if (smallCount <= 0 || side <= 0 || largeCount <= 0) {
        std::fprintf(stderr, "usage: jpeg_encode_bench [SMALL_COUNT [SIDE [LARGE_COUNT]]]\n");
        return 2;
    }
    std::mt19937 random(2026);
    std::vector<Picture> small, large;
    for (int i = 0; i < smallCount; ++i) small.push_back(PictureOfImage(gifLike(side, side, random)));
    for (int i = 0; i < largeCount; ++i) large.push_back(PictureOfImage(gifLike(640, 480, random)));

    std::int64_t smallBytes = 0, largeBytes = 0;
    const double smallTime = nanosecondsPerPicture(small, &smallBytes);
    const double largeTime = nanosecondsPerPicture(large, &largeBytes);
    std::printf("%d pictures of %dx%d: %.1f us CPU each, %lld bytes of JPEG in all\n", smallCount, side, side,
                smallTime / 1000, static_cast<long long>(smallBytes));
    std::printf("%d pictures of 640x480: %.1f us CPU each, %lld bytes of JPEG in all\n", largeCount, largeTime / 1000,
                static_cast<long long>(largeBytes));
    return 0;
}
