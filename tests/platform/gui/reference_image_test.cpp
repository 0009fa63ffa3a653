// The reference-picture comparison the GUI tests share.
#include <QColor>
#include <QFile>
#include <QImage>

#include "support/reference_image.h"
#include "support/test_support.h"

namespace {

// 20 by 10 gives 200 pixels, and the share check further down leans on that: two changed pixels
// are exactly 0.01 of the picture.
QImage Picture(QColor fill) {
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

class ReferenceImageTest : public ::testing::Test {
protected:
    vtest::TempDir dir;
    std::string Ref(const char* name) { return dir.file(std::string(name) + ".png"); }
};

TEST_F(ReferenceImageTest, ToleratesSmallShadesAndFailsBeyondWithADiffPicture) {
    ASSERT_TRUE(Picture(QColor(100, 100, 100)).save(QString::fromStdString(Ref("ref_grey"))));
    // Red is 10 above the reference and green 10 below, so the tolerance is taken per channel, in
    // both directions, and a difference equal to the limit still passes.
    EXPECT_TRUE(vtest::MatchesReference(Picture(QColor(110, 90, 100)), Ref("ref_grey"), {.perChannel = 10}));
    // The diff picture lands in the working directory, not in dir, so one left by an earlier run
    // would satisfy the isNull check below.
    QFile::remove("ref_grey.diff.png");
    QImage changed = Picture(QColor(100, 100, 100));
    changed.setPixelColor(3, 4, QColor(200, 100, 100));
    changed.setPixelColor(4, 4, QColor(200, 100, 100));
    const auto r = vtest::MatchesReference(changed, Ref("ref_grey"));
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("2 pixels differ"), std::string::npos) << r.message();
    const QImage diff("ref_grey.diff.png");
    ASSERT_FALSE(diff.isNull());
    EXPECT_EQ(diff.pixelColor(3, 4), QColor(255, 0, 0));
    // A pixel that matches must not come out in the marking red, or the diff would not show where
    // the change is.
    EXPECT_NE(diff.pixelColor(0, 0), QColor(255, 0, 0));
    // A share of differing pixels may be allowed; a passing run removes the old diff.
    EXPECT_TRUE(vtest::MatchesReference(changed, Ref("ref_grey"), {.badFraction = 0.01}));
    EXPECT_FALSE(QFile::exists("ref_grey.diff.png"));
}

TEST_F(ReferenceImageTest, SizeChangeAndMissingReferenceFail) {
    ASSERT_TRUE(Picture(Qt::white).save(QString::fromStdString(Ref("ref_white"))));
    // The picture is one column wider than the reference and its pixels are left unset: the size
    // alone has to fail it.
    EXPECT_FALSE(vtest::MatchesReference(QImage(21, 10, QImage::Format_ARGB32), Ref("ref_white")));
    const auto r = vtest::MatchesReference(Picture(Qt::white), Ref("ref_none"));
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("VELTAR_UPDATE_REFERENCES"), std::string::npos);
}

TEST_F(ReferenceImageTest, UpdateModeRewritesTheReference) {
    ASSERT_TRUE(Picture(Qt::white).save(QString::fromStdString(Ref("ref_update"))));
    {
        // The inner braces end update mode. The comparison after them runs without the variable,
        // so it passes only if the white reference was really replaced by the black one.
        vtest::ScopedEnv update("VELTAR_UPDATE_REFERENCES", "1");
        EXPECT_TRUE(vtest::MatchesReference(Picture(Qt::black), Ref("ref_update")));
    }
    EXPECT_TRUE(vtest::MatchesReference(Picture(Qt::black), Ref("ref_update")));
    // A written PNG compares the same way.
    ASSERT_TRUE(Picture(Qt::black).save(QString::fromStdString(dir.file("written.png"))));
    EXPECT_TRUE(vtest::PngMatchesReference(dir.file("written.png"), Ref("ref_update")));
    // A missing picture must count as a failed comparison even though the reference is there.
    EXPECT_FALSE(vtest::PngMatchesReference(dir.file("absent.png"), Ref("ref_update")));
}

}  // namespace
