/*
 * Checks how skin fonts turn into Pango fonts on this system: the family names, the pixel sizes,
 * and whether the resulting fonts can draw the skins' texts. The last test lays out each text of
 * the three skins with the font its control would get, so it depends on the fonts installed where
 * it runs.
 */
#include "ui/gtk/SkinFonts.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "app/skin/SkinBundle.h"
#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

// Gathers the controls with text, depth first. The pointers stay valid only as long as the skin
// does.
void CollectTexts(const CControl& control, std::vector<const CControl*>& out) {
    if (!control.GetText().empty())
        out.push_back(&control);
    for (size_t i = 0; i < control.GetCount(); ++i)
        CollectTexts(*control.GetItemAt(i), out);
}

TEST(SkinFontsTest, WindowsChineseFontsMapToTheInstalledCjkFont) {
    EXPECT_EQ(HostFontFamily(u"宋体"), "WenQuanYi Micro Hei,sans-serif");
    EXPECT_EQ(HostFontFamily(u"微软雅黑"), "WenQuanYi Micro Hei,sans-serif");
    EXPECT_EQ(HostFontFamily(u""), "WenQuanYi Micro Hei,sans-serif");
    // Another family keeps first place and the CJK font follows, so Chinese characters it lacks
    // still find a glyph.
    EXPECT_EQ(HostFontFamily(u"DejaVu Sans"), "DejaVu Sans,WenQuanYi Micro Hei,sans-serif");
}

TEST(SkinFontsTest, ControlsUseTheirSkinFontOrTheDefault) {
    Skin skin;
    std::string error;
    ASSERT_TRUE(LoadBundledSkin("InstallPackages.xml", skin, error)) << error;
    struct Row {
        std::u16string_view control;
        int pixels;
    };
    for (const Row& row : {Row{u"lb_tip1", 11}, Row{u"opt_agree", 12}, Row{u"btn_install", 12}}) {
        SCOPED_TRACE(WideToUtf8(row.control));
        FontDescriptionPtr font = ControlFont(skin, *skin.root->FindControl(row.control));
        // Pango counts sizes in units of PANGO_SCALE, which is 1024, so 11 pixels are stored as
        // 11264.
        EXPECT_EQ(pango_font_description_get_size(font.get()), row.pixels * PANGO_SCALE);
        // An absolute size is in device units rather than points, so the screen's DPI setting does
        // not change it.
        EXPECT_TRUE(pango_font_description_get_size_is_absolute(font.get()));
    }
}

// A glyph the font lacks is drawn as a box; every text of the skins must have all of its.
TEST(SkinFontsTest, EveryTextOfTheSkinsHasAllItsGlyphs) {
    // The default font map belongs to Pango and is not released here, unlike the context created
    // from it.
    PangoFontMap* fonts = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(fonts);
    for (const char* file : {"InstallPackages.xml", "MessageBox.xml", "ProxyLogin.xml"}) {
        Skin skin;
        std::string error;
        ASSERT_TRUE(LoadBundledSkin(file, skin, error)) << error;
        std::vector<const CControl*> texts;
        CollectTexts(*skin.root, texts);
        // Guards against passing with no text checked.
        EXPECT_FALSE(texts.empty());
        for (const CControl* control : texts) {
            const std::string text = WideToUtf8(control->GetText());
            SCOPED_TRACE(text);
            PangoLayout* layout = pango_layout_new(context);
            FontDescriptionPtr font = ControlFont(skin, *control);
            pango_layout_set_font_description(layout, font.get());
            pango_layout_set_text(layout, text.c_str(), -1);
            // Counted after Pango has tried its fallback fonts, so a nonzero count means no
            // available font has the character.
            EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
            g_object_unref(layout);
        }
    }
    g_object_unref(context);
}

}  // namespace
}  // namespace ui
