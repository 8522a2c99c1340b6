// SPDX-License-Identifier: MIT
// Writes the operator window's own icon as PNG files for the desktop menu:
// render-icon OUTPUT_FOLDER writes OUTPUT_FOLDER/<size>/brelvon.png for each size the icon has.
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <cstdio>

#include "app/Artwork.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: render-icon OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QIcon icon = app::artwork::windowIcon();
    for (const QSize& size : icon.availableSizes()) {
        const QString folder =
            QString("%1/%2x%3").arg(argv[1]).arg(size.width()).arg(size.height());
        if (!QDir().mkpath(folder) || !icon.pixmap(size).save(folder + "/brelvon.png")) {
            std::fprintf(stderr, "render-icon: can't write %s/brelvon.png\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
