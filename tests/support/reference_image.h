// Comparison of pictures the GUI tests draw with reference PNGs kept in the
// repository (tests/reference/), tolerant of the small shade differences that
// antialiasing brings.
//
//   EXPECT_TRUE(vtest::MatchesReference(image, "dialog_sample"));
//
// The picture is also written as <name>.png into the current folder (the test
// build folder). On a mismatch <name>.diff.png goes beside it: unchanged
// pixels faded to grey, differing ones in red. With VELTAR_UPDATE_REFERENCES=1
// in the environment the picture replaces the reference and the check passes.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <string>

namespace vtest {

struct ImageTolerance {
    int perChannel = 24;       // largest difference of one colour channel (0-255) that still counts as equal
    double badFraction = 0.0;  // share of pixels allowed to differ beyond that
};

// `name` is the reference's file name without ".png" (inside tests/reference/)
// or a path ending in ".png" (absolute, or relative to tests/reference/).
::testing::AssertionResult MatchesReference(const QImage& image, const std::string& name,
                                            ImageTolerance tolerance = {});
// The same for a PNG file a test has written.
::testing::AssertionResult PngMatchesReference(const std::string& pngPath, const std::string& name,
                                               ImageTolerance tolerance = {});

// The full path of a reference, and whether references are being rewritten.
std::string ReferencePath(const std::string& name);
bool UpdatingReferences();

}  // namespace vtest
