/*
 * Checks how the image text of a control is turned into a file name and optional source, dest and
 * corner rectangles. Well-formed text must fill in the fields and the flags that say which
 * rectangles were given, malformed text must leave the target's file name as it was, and blank
 * text is accepted as having no image.
 */
#include "ui/ImageAttribute.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(ImageAttributeTest, ParsesTheStringsControlsCarry) {
    // The flags tell a rectangle that was left out from one given as all zeros, which the values
    // alone could not.
    struct Row {
        std::u16string_view text;
        std::u16string_view file;
        bool hasSource;
        UiRect source;
        bool hasDest;
        UiRect dest;
        bool hasCorner;
        UiRect corner;
    };
    // Text without a key is taken whole as the file name. In the quoted form, spaces before,
    // between and after the items do not matter.
    const Row rows[] = {
        {u"bg1.png", u"bg1.png", false, {}, false, {}, false, {}},
        {u"file='ad00.png'", u"ad00.png", false, {}, false, {}, false, {}},
        {u"file='icon_up.png' dest='0,0,15,15'",
         u"icon_up.png",
         false,
         {},
         true,
         {0, 0, 15, 15},
         false,
         {}},
        {u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,200,6' ",
         u"progress_fore.png",
         true,
         {0, 10, 470, 16},
         true,
         {0, 0, 200, 6},
         false,
         {}},
        {u"file='progress.png' corner='6,6,6,6'",
         u"progress.png",
         false,
         {},
         false,
         {},
         true,
         {6, 6, 6, 6}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        ImageAttribute image;
        ASSERT_TRUE(ParseImageAttribute(rows[i].text, image));
        // The original text is kept unaltered, outer spaces included, beside the parsed fields.
        EXPECT_EQ(image.text, rows[i].text);
        EXPECT_EQ(image.file, rows[i].file);
        EXPECT_EQ(image.hasSource, rows[i].hasSource);
        EXPECT_EQ(image.hasDest, rows[i].hasDest);
        EXPECT_EQ(image.hasCorner, rows[i].hasCorner);
        EXPECT_EQ(image.source, rows[i].source);
        EXPECT_EQ(image.dest, rows[i].dest);
        EXPECT_EQ(image.corner, rows[i].corner);
    }
}

TEST(ImageAttributeTest, RejectsMalformedStringsAndKeepsTheOldValue) {
    // In order: three numbers where four are needed, a part that is no number, an unknown key, a
    // quote left open, a value without quotes, and a rectangle with no file.
    const std::u16string_view rows[] = {
        u"file='a.png' dest='0,0,15'",    u"file='a.png' dest='0,0,x,15'",
        u"file='a.png' colour='1,2,3,4'", u"file='a.png",
        u"file=a.png dest='0,0,1,1'",     u"dest='0,0,1,1'",
    };
    for (std::u16string_view text : rows) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        ImageAttribute image;
        // Set beforehand so that a parser which clears or fills the target before it has checked
        // the whole text is caught.
        image.file = u"kept.png";
        EXPECT_FALSE(ParseImageAttribute(text, image));
        EXPECT_EQ(image.file, u"kept.png");
    }
}

TEST(ImageAttributeTest, EmptyTextMeansNoImage) {
    ImageAttribute image;
    // Blank text succeeds, so a caller learns that there is no image from the empty file name and
    // not from the return value.
    ASSERT_TRUE(ParseImageAttribute(u"  ", image));
    EXPECT_TRUE(image.file.empty());
}

}  // namespace
}  // namespace ui
