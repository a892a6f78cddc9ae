/*
 * Converts between the program's TBitmap and Qt's QImage, and builds BMP reading, BMP writing,
 * stretched drawing and clipboard exchange on that conversion. Bitmap rows hold pixels as blue,
 * green, red and, for pf32bit, a fourth alpha byte, while QImage holds QRgb words, so each path
 * reorders the bytes. Reading lets Qt decode the pixels and then restores the depth the file
 * declared. Every path that builds a picture from outside data first checks width times height
 * against kMaxBitmapPixels and raises EOutOfResources. The clipboard calls need a running
 * QGuiApplication.
 */
#include "QtBridge.h"

#include <QBuffer>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QScreen>

#include <algorithm>
#include <cstring>

namespace {
// The depth a BMP file declares, so the bitmap gets the matching pixel format. Qt decodes the
// pixels; we only read the two header fields that say how deep the file was.
TPixelFormat DeclaredFormat(const std::uint8_t* data, std::int64_t size) {
    // Below 30 bytes the bit count field of either header kind cannot be present, so the depth
    // falls back to pf24bit.
    if (size < 30) return pf24bit;
    const std::uint32_t headerSize = data[14] | (data[15] << 8) | (data[16] << 16) |
                                     (static_cast<std::uint32_t>(data[17]) << 24);
    // A 12-byte core header stores width and height as 16-bit fields, which puts the bit count at
    // byte 24; every larger header has it at byte 28.
    const std::int64_t bitsAt = headerSize == 12 ? 24 : 28;
    if (size < bitsAt + 2) return pf24bit;
    const int bits = data[bitsAt] | (data[bitsAt + 1] << 8);
    switch (bits) {
        case 1:
            return pf1bit;
        case 4:
            return pf4bit;
        case 8:
            return pf8bit;
        case 16: {
            // BI_BITFIELDS with a 6-bit green mask is 5-6-5; everything else is 5-5-5.
            if (headerSize >= 40 && size >= 58) {
                const std::uint32_t compression = data[30] | (data[31] << 8);
                // Either branch gives byte 58, the green mask that follows the 40-byte header and
                // the red mask; only its low 16 bits are compared.
                const std::int64_t maskAt = headerSize >= 52 ? 14 + 44 : 14 + 40 + 4;
                if (compression == 3 && size >= maskAt + 4) {
                    const std::uint32_t green = data[maskAt] | (data[maskAt + 1] << 8);
                    if (green == 0x07E0) return pf16bit;
                }
            }
            return pf15bit;
        }
        case 32:
            return pf32bit;
        default:
            return pf24bit;
    }
}

// The clipboard needs a QGuiApplication; a plain QCoreApplication or no application at all is
// refused with EInvalidGraphicOperation instead of reaching a null clipboard.
void RequireGui() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw EInvalidGraphicOperation("No clipboard without a running application");
}
}  // namespace

namespace QtBridge {

// Decodes the BMP bytes with Qt without copying them, since fromRawData wraps the caller's buffer,
// which must outlive the reader. Palette depths are copied index by index into an 8-bit bitmap,
// and every other depth goes through FromQImage before the declared format is applied.
void ReadBmp(const std::uint8_t* data, std::int64_t size, TBitmap& bitmap) {
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    // Keeps the decoded pixels in the order the file stores them, ignoring any orientation
    // metadata.
    reader.setAutoTransform(false);
    // Match the bitmap cap: the largest 32-bit bitmap we accept, in MiB. The limit is global to
    // Qt, so it is set once, before any reader of any thread uses it.
    static const bool limitSet = [] {
        QImageReader::setAllocationLimit(static_cast<int>(kMaxBitmapPixels * 4 / (1024 * 1024)));
        return true;
    }();
    (void)limitSet;
    // Only reads the header, so a file that claims huge dimensions is refused before any pixel
    // memory is taken.
    const QSize declared = reader.size();
    if (declared.isValid() && std::int64_t{declared.width()} * declared.height() > kMaxBitmapPixels)
        throw EOutOfResources("Bitmap too large: " + std::to_string(declared.width()) + " x " +
                              std::to_string(declared.height()) + " pixels");
    QImage image;
    if (!reader.read(&image) || image.isNull()) throw EInvalidGraphic("Bitmap image is not valid");

    const TPixelFormat format = DeclaredFormat(data, size);
    // Palette depths keep their indices: the image is made Indexed8, the bitmap is built as pf8bit
    // so each row holds one index byte per pixel, and only then narrowed.
    if (format == pf1bit || format == pf4bit || format == pf8bit) {
        if (image.format() != QImage::Format_Indexed8)
            image = image.convertToFormat(QImage::Format_Indexed8);
        std::vector<TPaletteEntry> entries;
        for (QRgb c : image.colorTable())
            entries.push_back({static_cast<std::uint8_t>(qRed(c)),
                               static_cast<std::uint8_t>(qGreen(c)),
                               static_cast<std::uint8_t>(qBlue(c)), 0});
        bitmap.Assign(nullptr);
        bitmap.SetPixelFormat(pf8bit);
        bitmap.SetPalette(CreatePalette(entries));
        bitmap.SetSize(image.width(), image.height());
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(bitmap.ScanLine(y), image.constScanLine(y),
                        static_cast<std::size_t>(image.width()));
        if (format != pf8bit) bitmap.SetPixelFormat(format);  // indices stay: the palette fits
        return;
    }
    FromQImage(image, bitmap);
    bitmap.SetPixelFormat(format);
}

// An Indexed8 image is written as a palette BMP, and anything else is first converted to RGB32; a
// failed write raises EWriteError with the generic text.
std::string WriteBmp(const TBitmap& bitmap) {
    QImage image = ToQImage(bitmap);
    if (image.format() != QImage::Format_Indexed8)
        image = image.convertToFormat(QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(image)) throw EWriteError(SWriteError);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Returns a null QImage for an empty bitmap. pf8bit becomes Indexed8 with the palette as its
// colour table; pf24bit and pf32bit become RGB32, dropping any alpha byte; other formats recurse
// once through a pf24bit copy, which the second branch always handles.
QImage ToQImage(const TBitmap& bitmap) {
    const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
    if (bitmap.GetEmpty()) return QImage();
    const TPixelFormat f = bitmap.GetPixelFormat();
    if (f == pf8bit) {
        QImage image(w, h, QImage::Format_Indexed8);
        QList<QRgb> table;
        if (const TLogPalette* p = bitmap.GetPalette())
            for (const auto& e : p->Entries) table.push_back(qRgb(e.peRed, e.peGreen, e.peBlue));
        while (table.size() < 256) table.push_back(qRgb(0, 0, 0));
        image.setColorTable(table);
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
            for (int x = 0; x < w; ++x, in += step) out[x] = qRgb(in[2], in[1], in[0]);
        }
        return image;
    }
    TBitmap copy;
    copy.Assign(&bitmap);
    copy.SetPixelFormat(pf24bit);
    return ToQImage(copy);
}

// Alpha images go through non-premultiplied ARGB32 into pf32bit, and opaque ones through RGB32
// into pf24bit, so each row gets three or four bytes per pixel in blue, green, red order.
void FromQImage(const QImage& source, TBitmap& bitmap) {
    if (std::int64_t{source.width()} * source.height() > kMaxBitmapPixels)
        throw EOutOfResources("Bitmap too large: " + std::to_string(source.width()) + " x " +
                              std::to_string(source.height()) + " pixels");
    const bool alpha = source.hasAlphaChannel();
    const QImage image =
        source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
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
            if (alpha) *out++ = static_cast<std::uint8_t>(qAlpha(in[x]));
        }
    }
}

// Nearest-neighbour scaling of source into rect on dest, clipped to dest's bounds; an empty
// source, dest or rect draws nothing. The source is copied to pf32bit first so every source pixel
// is four bytes wide.
void StretchDraw(TBitmap& dest, const TRect& rect, const TBitmap& source) {
    if (source.GetEmpty() || rect.Width() <= 0 || rect.Height() <= 0 || dest.GetEmpty()) return;
    TBitmap src32;
    src32.Assign(&source);
    src32.SetPixelFormat(pf32bit);
    const int x0 = std::max(0, rect.Left), x1 = std::min(dest.GetWidth(), rect.Right);
    const int y0 = std::max(0, rect.Top), y1 = std::min(dest.GetHeight(), rect.Bottom);
    const TPixelFormat f = dest.GetPixelFormat();
    for (int y = y0; y < y1; ++y) {
        // Maps a destination row back to a source row: with rect height 200 and source height 100,
        // y - Top of 150 gives row 75. The 64-bit product keeps large sizes from overflowing.
        const auto sy =
            static_cast<int>(std::int64_t{y - rect.Top} * source.GetHeight() / rect.Height());
        const std::uint8_t* in = src32.ScanLine(sy);
        if (f == pf24bit || f == pf32bit) {
            const int step = f == pf32bit ? 4 : 3;
            std::uint8_t* out = dest.ScanLine(y);
            for (int x = x0; x < x1; ++x) {
                const auto sx = static_cast<int>(std::int64_t{x - rect.Left} * source.GetWidth() /
                                                 rect.Width());
                // Copies only blue, green and red, so a pf32bit destination keeps its own fourth
                // byte.
                std::memcpy(out + static_cast<std::ptrdiff_t>(x) * step,
                            in + static_cast<std::ptrdiff_t>(sx) * 4, 3);
            }
        } else {
            // Formats without direct byte access are written pixel by pixel through SetPixel.
            for (int x = x0; x < x1; ++x) {
                const auto sx = static_cast<int>(std::int64_t{x - rect.Left} * source.GetWidth() /
                                                 rect.Width());
                const std::uint8_t* p = in + static_cast<std::ptrdiff_t>(sx) * 4;
                dest.SetPixel(x, y, RGB(p[2], p[1], p[0]));
            }
        }
    }
}

bool ClipboardHasBitmap() {
    RequireGui();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    return mime && mime->hasImage();
}

// Returns null when the clipboard holds no image. Otherwise the image is converted to RGB32 and
// its rows are packed into Pixels with a stride of exactly width * 4 bytes, four bytes per pixel.
HBITMAP ClipboardGetBitmap() {
    RequireGui();
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) return nullptr;
    if (std::int64_t{image.width()} * image.height() > kMaxBitmapPixels)
        throw EOutOfResources("Bitmap too large: " + std::to_string(image.width()) + " x " +
                              std::to_string(image.height()) + " pixels");
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    auto handle = std::make_unique<TBitmapHandle>();
    handle->Width = rgb.width();
    handle->Height = rgb.height();
    handle->Pixels.resize(static_cast<std::size_t>(rgb.width()) *
                          static_cast<std::size_t>(rgb.height()) * 4);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(handle->Pixels.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(rgb.width()) * 4,
                    rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 4);
    return handle;
}

// Expects Pixels packed as ClipboardGetBitmap leaves them: Height rows of Width * 4 bytes in RGB32
// layout.
void ClipboardSetBitmap(const TBitmapHandle& data) {
    RequireGui();
    QImage image(data.Width, data.Height, QImage::Format_RGB32);
    for (int y = 0; y < data.Height; ++y)
        std::memcpy(image.scanLine(y),
                    data.Pixels.data() +
                        static_cast<std::size_t>(y) * static_cast<std::size_t>(data.Width) * 4,
                    static_cast<std::size_t>(data.Width) * 4);
    QGuiApplication::clipboard()->setImage(image);
}

// Without a GUI application or a primary screen, reports 24 bits instead of raising.
int ScreenColorDepth() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 24;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->depth() : 24;
}

}  // namespace QtBridge
