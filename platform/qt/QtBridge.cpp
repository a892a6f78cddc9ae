/*
 * Converts pictures between TBitmap and QImage and moves them through the Qt clipboard as
 * TBitmapHandle pixel buffers. Pixels are copied one row at a time because each side pads its rows
 * in its own way. TBitmap rows hold blue, green, red (and alpha) bytes, which are packed into or
 * taken out of QRgb values. The clipboard functions first check for a running QGuiApplication and
 * raise without one.
 */
#include "QtBridge.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>

#include <algorithm>
#include <cstring>

namespace {
// qobject_cast fails when there is no application at all and also when a plain QCoreApplication is
// running, since Qt's clipboard needs a GUI application.
void RequireGui() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw EInvalidGraphicOperation("No clipboard without a running application");
}
}  // namespace

namespace QtBridge {

QImage ToQImage(const TBitmap& bitmap) {
    const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
    // An empty bitmap gives a null QImage.
    if (bitmap.GetEmpty()) return QImage();
    const TPixelFormat f = bitmap.GetPixelFormat();
    if (f == pf8bit) {
        QImage image(w, h, QImage::Format_Indexed8);
        QList<QRgb> table;
        if (const TLogPalette* p = bitmap.GetPalette())
            for (const auto& e : p->Entries) table.push_back(qRgb(e.peRed, e.peGreen, e.peBlue));
        while (table.size() < 256) table.push_back(qRgb(0, 0, 0));
        // The table is padded with black to 256 entries, so every possible index byte has a colour
        // even when the palette is shorter.
        image.setColorTable(table);
        // Only w bytes are copied per row, one index per pixel, so neither side's row padding is
        // carried over.
        for (int y = 0; y < h; ++y)
            std::memcpy(image.scanLine(y), bitmap.ScanLine(y), static_cast<std::size_t>(w));
        return image;
    }
    QImage image(w, h, QImage::Format_RGB32);
    if (f == pf32bit || f == pf24bit) {
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* in = bitmap.ScanLine(y);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const int step = f == pf32bit ? 4 : 3;
            // Pixels are stored blue first, so in[2] is red. For pf32bit the fourth byte is
            // stepped over and the image stays opaque.
            for (int x = 0; x < w; ++x, in += step) out[x] = qRgb(in[2], in[1], in[0]);
        }
        return image;
    }
    // Any other format (1, 4, 15 or 16 bits) is converted to 24 bits on a copy, which the
    // recursive call takes through the branch above. The caller's bitmap is left as it was.
    TBitmap copy;
    copy.Assign(&bitmap);
    copy.SetPixelFormat(pf24bit);
    return ToQImage(copy);
}

void FromQImage(const QImage& source, TBitmap& bitmap) {
    // The sides are checked before any conversion and before the bitmap is cleared.
    CheckBitmapPixels(source.width(), source.height());
    const bool alpha = source.hasAlphaChannel();
    const QImage image =
        source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Clearing first leaves the format change no old pixels to convert; the size is then set at
    // the new depth.
    bitmap.Assign(nullptr);
    bitmap.SetPixelFormat(alpha ? pf32bit : pf24bit);
    bitmap.SetSize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* out = bitmap.ScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            *out++ = static_cast<std::uint8_t>(qBlue(in[x]));
            *out++ = static_cast<std::uint8_t>(qGreen(in[x]));
            *out++ = static_cast<std::uint8_t>(qRed(in[x]));
            // Four bytes per pixel only when the source has alpha, to match pf32bit; otherwise
            // three, for pf24bit.
            if (alpha) *out++ = static_cast<std::uint8_t>(qAlpha(in[x]));
        }
    }
}

bool ClipboardHasBitmap() {
    RequireGui();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime && mime->hasImage();
}

HBITMAP ClipboardGetBitmap() {
    RequireGui();
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) return nullptr;
    CheckBitmapPixels(image.width(), image.height());
    // A picture with transparency (a PNG copied from another program) keeps its alpha.
    const bool alpha = image.hasAlphaChannel();
    // Converting to a 32-bit format gives exactly width*4 bytes per row, so Pixels can hold the
    // rows back to back with no padding.
    const QImage rgb = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    auto handle = std::make_unique<TBitmapHandle>();
    handle->HasAlpha = alpha;
    handle->Width = rgb.width();
    handle->Height = rgb.height();
    // The sides are widened to size_t before multiplying, so width*height*4 does not overflow int.
    handle->Pixels.resize(static_cast<std::size_t>(rgb.width()) *
                          static_cast<std::size_t>(rgb.height()) * 4);
    // Row y starts y*width*4 bytes into Pixels.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(handle->Pixels.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(rgb.width()) * 4,
                    rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 4);
    return handle;
}

void ClipboardSetBitmap(const TBitmapHandle& data) {
    RequireGui();
    // Rows are copied back, width*4 bytes each, into an RGB32 image of the handle's sides.
    QImage image(data.Width, data.Height, QImage::Format_RGB32);
    for (int y = 0; y < data.Height; ++y)
        std::memcpy(image.scanLine(y),
                    data.Pixels.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(data.Width) * 4,
                    static_cast<std::size_t>(data.Width) * 4);
    QGuiApplication::clipboard()->setImage(image);
}

int ScreenColorDepth() {
    // The depth is 24 when there is no GUI application or no primary screen.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 24;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 24;
}

}  // namespace QtBridge
