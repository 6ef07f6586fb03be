#include "picture/PictureConversion.h"

#include "picture/GifDecoder.h"
#include "picture/RowGate.h"

#include <system_error>
#include <thread>
#include <utility>

namespace {

// The encoder reads 16 rows at a time (one row of 4:2:0 blocks); opening the
// gate every 16 rows wakes it no more often than it can use.
constexpr int kBandRows = 16;

// Encodes the canvas on a thread of its own while the decoder paints it.
class EncoderAlongside final : public CanvasWatcher {
public:
    // allowed: false leaves every picture to be encoded once it is whole.
    EncoderAlongside(const JpegSettings& jpeg, bool allowed, const StopRequest* stop)
        : m_jpeg(jpeg), m_allowed(allowed && EncodableAsRowsOpen(jpeg)), m_stop(stop) {}
    ~EncoderAlongside() override { stop(false); }
    EncoderAlongside(const EncoderAlongside&) = delete;
    EncoderAlongside& operator=(const EncoderAlongside&) = delete;

    void canvasMade(const Picture& canvas) override {
        if (!m_allowed || qint64(canvas.width()) * canvas.height() < kEncodeAlongsidePixels) return;
        const PaintedRows rows{canvas.constBits(), canvas.bytesPerLine(), canvas.width(), canvas.height()};
        m_height = canvas.height();
        try {
            m_thread = std::thread([this, rows] { m_encoded = EncodeJpegAsRowsOpen(rows, m_jpeg, m_gate, m_stop); });
        } catch (const std::system_error&) {
            // No second thread: the picture is encoded once it is whole.
        }
    }

    void rowsFinal(int rows) override {
        if (rows - m_opened < kBandRows && rows < m_height) return;
        m_gate.open(rows);
        m_opened = rows;
    }

    void frameEnded(bool whole) override { m_ran = stop(whole); }

    // True when the picture was encoded alongside: takeJpeg() then gives the outcome.
    bool ran() const { return m_ran; }
    EncodedJpeg takeJpeg() { return std::move(m_encoded); }

private:
    // Lets the encoder read the rest (whole) or end at once, and waits for it.
    bool stop(bool whole) {
        if (!m_thread.joinable()) return false;
        if (whole)
            m_gate.open(m_height);
        else
            m_gate.close();
        m_thread.join();
        return true;
    }

    const JpegSettings m_jpeg;
    const bool m_allowed;
    const StopRequest* const m_stop;
    RowGate m_gate;
    int m_height = 0;
    int m_opened = 0;
    bool m_ran = false;
    EncodedJpeg m_encoded;  // written by the encoding thread, read after the join
    std::thread m_thread;
};

}  // namespace

ConvertedPicture DecodeAndEncodePictureFile(const QString& path, int quality, bool alongsideAllowed,
                                            const StopRequest* stop) {
    PictureFile file(path);
    return DecodeAndEncodePictureFile(file, quality, alongsideAllowed, stop);
}

ConvertedPicture DecodeAndEncodePictureFile(PictureFile& file, int quality, bool alongsideAllowed,
                                            const StopRequest* stop) {
    JpegSettings jpeg;
    jpeg.quality = quality;
    return DecodeAndEncodePictureFile(file, jpeg, kWhiteCanvas, alongsideAllowed, stop);
}

ConvertedPicture DecodeAndEncodePictureFile(PictureFile& file, const JpegSettings& jpeg, CanvasColour background,
                                            bool alongsideAllowed, const StopRequest* stop) {
    EncoderAlongside alongside(jpeg, alongsideAllowed, stop);
    ConvertedPicture converted;
    converted.decoded = file.decode(
        [&alongside, stop, background](const GifByteSource& source) {
            return DecodeGifFirstFrameWatched(source, alongside, stop, background);
        },
        stop);
    if (!converted.decoded.picture.isNull()) {
        if (alongside.ran())
            converted.jpeg = alongside.takeJpeg();
        else
            converted.jpeg = EncodeJpeg(converted.decoded.picture, jpeg, stop);
    }
    // Whatever was made while the stop came is dropped.
    if (StopRequested(stop)) converted = ConvertedPicture{PictureResult{Picture(), PictureError::Stopped}, {}};
    return converted;
}
