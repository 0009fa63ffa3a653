/*
 * Compares a picture made by a test with a stored PNG, pixel by pixel, and tolerates a limited
 * share of pixels that are too far off. MatchesReference does the work, and PngMatchesReference
 * loads a file and hands it on. The picture under test is saved to the working directory before
 * the comparison, and too many differing pixels add a diff picture beside it. With
 * VELTAR_UPDATE_REFERENCES switched on, the picture becomes the reference and nothing is compared.
 */
#include "support/reference_image.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vtest {
namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Stem(const std::string& name) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "ui/plot.png" gives "plot".
    std::string base = name.substr(name.find_last_of('/') + 1);
    return EndsWith(base, ".png") ? base.substr(0, base.size() - 4) : base;
}

// Unchanged pixels as a faint grey copy, changed ones in full red, so the
// eye finds the changes at once.
QImage DiffImage(const QImage& a, const QImage& b, int perChannel) {
    // Both pictures must have the same size and 32-bit pixels, since b is read with a's dimensions
    // and the lines are cast to QRgb.
    QImage out(a.size(), QImage::Format_RGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        auto* po = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x])), std::abs(qAlpha(pa[x]) - qAlpha(pb[x]))});
            // Squeezes the grey into 192 to 255: black becomes 192, white 192 + 63 = 255.
            const int g = 192 + qGray(pa[x]) / 4;
            po[x] = d > perChannel ? qRgb(255, 0, 0) : qRgb(g, g, g);
        }
    }
    return out;
}

}  // namespace

bool UpdatingReferences() {
    const char* v = std::getenv("VELTAR_UPDATE_REFERENCES");
    // Unset, empty and "0" mean off; any other value, even "no", means on.
    return v && *v && std::strcmp(v, "0") != 0;
}

std::string ReferencePath(const std::string& name) {
    std::string file = EndsWith(name, ".png") ? name : name + ".png";
    // An absolute name bypasses the reference directory.
    if (!file.empty() && file[0] == '/') return file;
    return std::string(VELTAR_TEST_REFERENCE_DIR) + "/" + file;
}

::testing::AssertionResult MatchesReference(const QImage& image, const std::string& name, ImageTolerance tolerance) {
    if (image.isNull()) return ::testing::AssertionFailure() << "no picture to compare with " << name;
    // One common format for both sides, so that the lines can be read as QRgb and alpha is
    // compared too.
    const QImage actual = image.convertToFormat(QImage::Format_ARGB32);
    const std::string stem = Stem(name);
    const QString actualPath = QString::fromStdString(stem + ".png");
    const QString diffPath = QString::fromStdString(stem + ".diff.png");
    actual.save(actualPath);
    // A diff left by an earlier run would otherwise outlive a run that passes.
    QFile::remove(diffPath);

    const std::string refPath = ReferencePath(name);
    if (UpdatingReferences()) {
        QDir().mkpath(QFileInfo(QString::fromStdString(refPath)).absolutePath());
        if (!actual.save(QString::fromStdString(refPath), "PNG"))
            return ::testing::AssertionFailure() << "cannot write reference " << refPath;
        return ::testing::AssertionSuccess() << "reference " << refPath << " rewritten";
    }

    QImage loaded(QString::fromStdString(refPath));
    if (loaded.isNull())
        return ::testing::AssertionFailure()
               << "no reference picture " << refPath << " (make it with VELTAR_UPDATE_REFERENCES=1, see tests/support/README.md)";
    const QImage ref = loaded.convertToFormat(QImage::Format_ARGB32);
    // The loop below walks both pictures with the reference's dimensions, so this check has to
    // come first.
    if (ref.size() != actual.size())
        return ::testing::AssertionFailure() << stem << ": size " << actual.width() << "x" << actual.height()
                                             << " differs from the reference's " << ref.width() << "x" << ref.height();

    long bad = 0;
    int worst = 0;
    for (int y = 0; y < ref.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* pr = reinterpret_cast<const QRgb*>(ref.constScanLine(y));
        for (int x = 0; x < ref.width(); ++x) {
            if (pa[x] == pr[x]) continue;
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pr[x])), std::abs(qGreen(pa[x]) - qGreen(pr[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pr[x])), std::abs(qAlpha(pa[x]) - qAlpha(pr[x]))});
            // Includes differences within the tolerance; it only feeds the failure message.
            worst = std::max(worst, d);
            if (d > tolerance.perChannel) ++bad;
        }
    }
    // The cast rounds down: 100 x 50 pixels at a fraction of 0.0001 give 0.5, so not one bad pixel
    // is allowed.
    const long allowed = static_cast<long>(tolerance.badFraction * ref.width() * ref.height());
    if (bad <= allowed) return ::testing::AssertionSuccess();
    DiffImage(actual, ref, tolerance.perChannel).save(diffPath);
    return ::testing::AssertionFailure() << stem << ": " << bad << " pixels differ from " << refPath
                                         << " by more than " << tolerance.perChannel << " (largest " << worst
                                         << "); differences in " << QDir::current().absoluteFilePath(diffPath).toStdString();
}

::testing::AssertionResult PngMatchesReference(const std::string& pngPath, const std::string& name,
                                               ImageTolerance tolerance) {
    QImage image(QString::fromStdString(pngPath));
    // Checked here so that the message names the unreadable file rather than the reference.
    if (image.isNull()) return ::testing::AssertionFailure() << "cannot read " << pngPath;
    return MatchesReference(image, name, tolerance);
}

}  // namespace vtest
