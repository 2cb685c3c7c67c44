/*
 * Checks ui::ElidePath, which shortens a path to a pixel width under given font metrics, over a
 * table of Japanese paths. Each case sets the width to the advance of its room text in a 12-pixel
 * IPAPGothic font. The result must fit that width and start and end with the given parts, or be
 * empty when startsWith is null.
 */
#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "ui/DialogBuilder.h"

namespace {

struct ElideCase
{
    const char *name;
    const char *path;
    const char *room; // the width given is this text's width
    const char *startsWith; // nullptr: nothing fits
    const char *endsWith;
};

void PrintTo(const ElideCase &c, std::ostream *os)
{
    *os << c.name;
}

class ElidePath : public ::testing::TestWithParam<ElideCase>
{ };

// Whatever the width, the shortened path fits it; the last name survives whole while the
// parents leave room for it.
TEST_P(ElidePath, KeepsTheLastNameWhileItFits)
{
    const ElideCase &c = GetParam();
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QString::fromUtf8(c.room));
    const QString shown = ui::ElidePath(QString::fromUtf8(c.path), metrics, width);
    EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
    if (!c.startsWith) {
        EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
        return;
    }
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.startsWith))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.endsWith))) << shown.toStdString();
}

// parentsShortened: the room is the path with its parents cut to "/home/u/写…/", so the result
// keeps "/home/u" and the whole last name after "…/".
INSTANTIATE_TEST_SUITE_P(Paths, ElidePath,
    ::testing::Values(ElideCase{"fits", "/home/u/縮小画像フォルダ", "/home/u/縮小画像フォルダ",
                          "/home/u/縮小画像フォルダ", ""},
        ElideCase{"parentsShortened", "/home/u/写真の作業/二〇二六年/北海道の縮小画像フォルダ",
            "/home/u/写…/北海道の縮小画像フォルダ", "/home/u", "…/北海道の縮小画像フォルダ"},
        ElideCase{
            "nameWiderThanTheRoom", "/home/u/北海道の縮小画像フォルダ", "北海道の縮小", "/", "ダ"},
        ElideCase{"noParent", "/北海道の縮小画像フォルダ", "北海道の縮小画", "/北", "ダ"},
        ElideCase{"noSlash", "北海道の縮小画像フォルダ", "北海道の縮小画", "北", "ダ"},
        ElideCase{"noRoom", "/home/u/北海道の縮小画像フォルダ", "", nullptr, nullptr}));

} // namespace
