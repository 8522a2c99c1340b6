// SPDX-License-Identifier: MIT
// A program of the build machine: writes the operator window's pictures, painted by the same
// artwork code as the Qt window, as icon files for the Windows program's resources (each a PNG
// inside an .ico, so that transparency survives).
//   artwork-export FOLDER
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QtEndian>
#include <cstdio>
#include <vector>

#include "app/Artwork.h"

namespace {

// Packs images into one .ico: a 6-byte header, a 16-byte directory entry for each image, then the
// PNG data in the same order. main paints the window's pictures through the artwork code, brings
// each to ARGB32 and writes the files one after another; window.ico holds two sizes, the others
// one. The writes are chained on ok, so the first failure stops further writing and becomes exit
// status 1.
bool writeIcon(const QString& path, const std::vector<QImage>& images)
{
    QByteArray header, directory, data;
    const auto u16 = [](QByteArray& to, quint16 v) {
        const quint16 le = qToLittleEndian(v);
        to.append(reinterpret_cast<const char*>(&le), 2);
    };
    const auto u32 = [](QByteArray& to, quint32 v) {
        const quint32 le = qToLittleEndian(v);
        to.append(reinterpret_cast<const char*>(&le), 4);
    };
    u16(header, 0);
    u16(header, 1);
    u16(header, static_cast<quint16>(images.size()));
    // Offsets count from the start of the file, past header and directory: with two images the
    // first PNG lies at 6 + 16 * 2 = 38, the second at 38 plus the first one's size.
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The size fields are single bytes, so 256 is stored as 0; a 32-pixel icon stores 32.
        directory.append(static_cast<char>(image.width() >= 256 ? 0 : image.width()));
        directory.append(static_cast<char>(image.height() >= 256 ? 0 : image.height()));
        directory.append('\0');
        directory.append('\0');
        u16(directory, 1);
        u16(directory, 32);
        u32(directory, static_cast<quint32>(png.size()));
        u32(directory, offset);
        offset += static_cast<quint32>(png.size());
        data.append(png);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(header + directory + data) > 0;
}

QImage image(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before QGuiApplication is constructed, which chooses its platform then; a build
    // machine may have no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: artwork-export FOLDER\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QIcon icon = app::artwork::windowIcon();
    bool ok =
        writeIcon(folder + "/window.ico", {image(icon.pixmap(32, 32)), image(icon.pixmap(16, 16))});
    ok = ok && writeIcon(folder + "/stage.ico", {image(app::artwork::stagePicture())});
    ok = ok && writeIcon(folder + "/stop.ico", {image(app::artwork::stopSign())});
    for (int i = 0; i < 8; ++i)
        ok = ok &&
             writeIcon(folder + QString("/arrow%1.ico").arg(i), {image(app::artwork::arrow(i))});
    return ok ? 0 : 1;
}
