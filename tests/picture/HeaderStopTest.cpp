// The records before a GIF's image may hold any number of sub-blocks (a
// gigabyte of one-byte ones): the header stage looks at the stop request
// while it reads them, so a stop ends it long before the last of them.
#include "files/StopRequest.h"
#include "picture/GifDecoder.h"
#include "picture/PictureDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A 2 x 2 GIF whose comment extension holds `subBlocks` sub-blocks of one byte.
QByteArray gifWithSubBlocks(int subBlocks) {
    QByteArray bytes("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13);
    bytes.append("\xff\xff\xff\x00\x00\x00", 6);
    bytes.append("!\xfe", 2);
    for (int i = 0; i < subBlocks; ++i)
        bytes.append(
            "\x01"
            "A",
            2);
    bytes.append('\0');
    bytes.append(",\x00\x00\x00\x00\x02\x00\x02\x00\x00", 10);
    // Code size 2; clear, four literals 1, end: 3-bit codes.
    bytes.append("\x02\x03\x4C\x12\x05\x00;", 7);
    return bytes;
}

// Reads memory and sets the stop request once `stopAfter` bytes were read,
// counting every byte asked for after that.
struct StoppingMemory {
    GifMemory memory;
    StopRequest* stop;
    qsizetype stopAfter;
    qsizetype readAfterStop = 0;
};

int readStopping(void* context, unsigned char* buffer, int length) {
    auto* source = static_cast<StoppingMemory*>(context);
    const GifByteSource inner = GifMemorySource(source->memory);
    const int got = inner.read(inner.context, buffer, length);
    if (source->stop->requested()) source->readAfterStop += got;
    if (source->memory.position >= source->stopAfter) source->stop->request();
    return got;
}

struct HeaderStopCase {
    std::string name;
    int subBlocks;
    qsizetype stopAfter;  // bytes read when the stop comes
};

class HeaderStop : public testing::TestWithParam<HeaderStopCase> {};

TEST_P(HeaderStop, EndsWithinAFewThousandSubBlocksOfTheStop) {
    const HeaderStopCase& c = GetParam();
    const QByteArray bytes = gifWithSubBlocks(c.subBlocks);
    StopRequest stop;
    StoppingMemory memory{{bytes.constData(), bytes.size()}, &stop, c.stopAfter};
    const GifByteSource source{&memory, readStopping};
    const GifHeader header = ReadGifHeader(source, GifHeaderExtent::WholeHeader, &stop);
    EXPECT_EQ(header.status, GifStatus::Stopped);
    EXPECT_LE(memory.readAfterStop, 2 * 4096 + 2) << "read on after the stop";
    EXPECT_LT(memory.memory.position, bytes.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderStop,
                         testing::Values(HeaderStopCase{"InTheFirstSubBlocks", 200'000, 30},
                                         HeaderStopCase{"FarIntoTheExtension", 200'000, 100'000}),
                         [](const testing::TestParamInfo<HeaderStopCase>& param) { return param.param.name; });

// Without a stop the same file is read whole, and the full decoding too stops.
TEST(HeaderStopWhole, WithoutStopTheHeaderIsReadAndTheDecodingStops) {
    const QByteArray bytes = gifWithSubBlocks(200'000);
    GifMemory memory{bytes.constData(), bytes.size()};
    const GifHeader header = ReadGifHeader(GifMemorySource(memory));
    EXPECT_EQ(header.status, GifStatus::Ok);
    EXPECT_EQ(header.frame, QRect(0, 0, 2, 2));

    StopRequest stop;
    StoppingMemory stopping{{bytes.constData(), bytes.size()}, &stop, 50'000};
    const GifFrameDecoding decoding =
        DecodeGifFirstFrameInDetail(GifByteSource{&stopping, readStopping}, nullptr, &stop);
    EXPECT_EQ(decoding.status, GifStatus::Stopped);
    EXPECT_LT(stopping.memory.position, bytes.size() / 2);
}

}  // namespace
