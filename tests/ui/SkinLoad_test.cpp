/*
 * Loads the two shipped skins and checks that the controls are there with the kind, size, text and
 * attributes expected of them, then feeds in broken skins. Loading yields a Skin whose root owns
 * the control tree, and the checks find controls in it by name. A failed load has to return false
 * with an error text and, for broken skin text, leave the root null.
 */
#include <gtest/gtest.h>

#include "commonlib/util/CommonUtils.h"
#include "ui/Skin.h"

namespace ui {
namespace {

// Sizes of 0 are skipped, but the text is compared for each row, so u"" demands a control without
// text.
struct ControlRow {
    std::u16string_view name;
    ControlKind kind;
    int width;   // 0: not checked
    int height;  // 0: not checked
    std::u16string_view text;
};

// A function that returns a value cannot use ASSERT, so a failed load is recorded and the skin is
// returned all the same. Callers therefore assert that root is set before using it.
Skin LoadShipped(const char* file) {
    Skin skin;
    std::string error;
    EXPECT_TRUE(LoadSkinFile(std::string(KX_SKIN_DIR) + "/" + file, skin, error)) << error;
    return skin;
}

// Stops at the first control that is missing, since the checks after it would go through a null
// pointer; the rows behind it are then not looked at.
void ExpectControls(Skin& skin, const std::vector<ControlRow>& rows) {
    for (const ControlRow& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.name));
        CControl* control = skin.root->FindControl(row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetKind(), row.kind);
        if (row.width != 0) {
            EXPECT_EQ(control->GetWidth(), row.width);
        }
        if (row.height != 0) {
            EXPECT_EQ(control->GetHeight(), row.height);
        }
        EXPECT_EQ(control->GetText(), row.text);
    }
}

// The names are part of the contract between the skin and the code that looks them up: renaming a
// control in the XML makes its row fail here.
TEST(SkinLoadTest, MainSkinHasTheWindowAndEveryControlTheWindowLooksUp) {
    Skin skin = LoadShipped("InstallPackages.xml");
    ASSERT_TRUE(skin.root);
    EXPECT_EQ(skin.className, u"InstallPackages");
    EXPECT_EQ(skin.size, (UiSize{540, 434}));
    EXPECT_EQ(skin.minSize, (UiSize{540, 434}));
    // Only the height may grow, from 434 up to 514, which is 80 more; the width is fixed at 540.
    EXPECT_EQ(skin.maxSize, (UiSize{540, 514}));
    // The bottom of 9999 lies far below even the greatest window height, so the caption is not
    // limited to a strip at the top, unlike the message box's 35.
    EXPECT_EQ(skin.caption, (UiRect{0, 0, 0, 9999}));
    // Asserted rather than expected, because the lines below index into the fonts.
    ASSERT_EQ(skin.fonts.size(), 5u);
    EXPECT_EQ(skin.fonts[2].name, u"微软雅黑");
    EXPECT_EQ(skin.fonts[2].size, 17);
    EXPECT_TRUE(skin.fonts[0].isDefault);
    ExpectControls(skin, {
                             {u"tb_main", ControlKind::TabLayout, 0, 0, u""},
                             {u"opt_agree", ControlKind::Option, 0, 0, u"阅读并同意"},
                             {u"btn_agreement", ControlKind::Button, 0, 0, u"软件许可协议"},
                             {u"btn_free", ControlKind::Button, 0, 0, u"自定义选项"},
                             {u"about_free", ControlKind::HorizontalLayout, 0, 86, u""},
                             {u"edit_input", ControlKind::Edit, 421, 29, u""},
                             {u"btn_select", ControlKind::Button, 84, 29, u""},
                             {u"lb_tip", ControlKind::Label, 400, 18, u""},
                             {u"hlayout_install", ControlKind::HorizontalLayout, 0, 84, u""},
                             {u"btn_install", ControlKind::Button, 180, 45, u""},
                             {u"change_ad", ControlKind::Label, 540, 290, u""},
                             {u"lb_tip1", ControlKind::Label, 28, 20, u""},
                             {u"lb_tip2", ControlKind::Label, 8, 4, u""},
                             {u"pro_InstallProgress", ControlKind::Progress, 540, 6, u""},
                             {u"btn_min", ControlKind::Button, 25, 23, u""},
                             {u"btn_close", ControlKind::Button, 25, 23, u""},
                         });
    CControl* root = skin.root.get();
    // Rectangles are left, top, right, bottom: 360 - 180 and 58 - 13 give the 180 by 45 of the
    // table. Positions can be read straight after loading, with no separate layout call.
    EXPECT_EQ(root->FindControl(u"btn_install")->GetPos(), (UiRect{180, 13, 360, 58}));
    // Both buttons are 25 wide, so this one ends at 512, two pixels before the close button, which
    // ends at 539 in a window of 540.
    EXPECT_EQ(root->FindControl(u"btn_min")->GetPos().left, 487);
    EXPECT_EQ(root->FindControl(u"btn_close")->GetPos().left, 514);
    EXPECT_EQ(root->FindControl(u"change_ad")->GetPos(), (UiRect{0, 64, 540, 354}));
    EXPECT_TRUE(root->FindControl(u"opt_agree")->IsSelected());
    // A hidden control is still found by name and keeps its height of 86, as the table above
    // shows.
    EXPECT_FALSE(root->FindControl(u"about_free")->IsVisible());
    // GetAttribute gives the text as written in the skin, so the font comes back as a string and
    // not as a number.
    EXPECT_EQ(root->FindControl(u"lb_tip1")->GetAttribute(u"font"), u"3");
    // The image attribute is already parsed when it is asked for, so its rectangle can be compared
    // directly.
    EXPECT_EQ(root->FindControl(u"lb_tip1")->GetImage(u"bkimage")->corner, (UiRect{6, 6, 6, 6}));
    EXPECT_EQ(root->FindControl(u"btn_free")->GetImage(u"bkimage")->file, u"icon_down.png");
    // The tab has two pages and starts on the first, as the selection counts from 0.
    EXPECT_EQ(root->FindControl(u"tb_main")->GetCount(), 2u);
    EXPECT_EQ(root->FindControl(u"tb_main")->GetCurSel(), 0);
}

// Checks the texts the box shows when nothing else has been set, along with the controls that
// carry them.
TEST(SkinLoadTest, MessageBoxSkinHasItsControlsAndDefaultTexts) {
    Skin skin = LoadShipped("MessageBox.xml");
    ASSERT_TRUE(skin.root);
    EXPECT_EQ(skin.className, u"norvoim");
    EXPECT_EQ(skin.size, (UiSize{280, 115}));
    EXPECT_EQ(skin.caption.bottom, 35);
    ExpectControls(skin, {
                             {u"lb_title", ControlKind::Label, 0, 30, u"退出安装"},
                             {u"btn_close", ControlKind::Button, 0, 0, u""},
                             {u"ctl_tip_icon", ControlKind::Control, 29, 0, u""},
                             {u"lb_text", ControlKind::Label, 0, 0, u"是否退出安装？"},
                             {u"lb_code", ControlKind::Label, 0, 44, u""},
                             {u"btn_ok", ControlKind::Button, 0, 0, u"确定"},
                             {u"hlt_btn_0", ControlKind::Container, 70, 0, u""},
                             {u"btn_cancel", ControlKind::Button, 0, 0, u"取消"},
                         });
    CControl* root = skin.root.get();
    EXPECT_EQ(root->FindControl(u"btn_close")->GetAttribute(u"tooltip"), u"关闭");
    EXPECT_EQ(root->FindControl(u"lb_code")->GetAttribute(u"textcolor"), u"#ff7f8486");
    EXPECT_EQ(root->FindControl(u"btn_ok")->GetImage(u"normalimage")->corner, (UiRect{3, 3, 3, 3}));
    // A search may start at any container and has to reach the same object as one from the root.
    // Comparing the pointers proves that, where comparing names would not.
    EXPECT_EQ(root->FindControl(u"hlt_btn_0")->FindControl(u"btn_cancel"),
              root->FindControl(u"btn_cancel"));
}

TEST(SkinLoadTest, MissingControlsAreNull) {
    Skin skin = LoadShipped("InstallPackages.xml");
    ASSERT_TRUE(skin.root);
    // The empty name has to find nothing as well, rather than match a control that was given no
    // name.
    for (std::u16string_view name :
         {u"opt_auto", u"btn_agreement1", u"lb_download", u"vlt_bk", u""}) {
        EXPECT_EQ(skin.root->FindControl(name), nullptr);
    }
}

TEST(SkinLoadTest, MalformedSkinsFailWithAnError) {
    // Some rows are broken XML, such as an open element, a second root, a repeated attribute or
    // bytes that are not UTF-8. Others are sound XML that breaks a skin rule: an unknown control,
    // a pos of three numbers, a Label with a child, two controls directly under Window or none, a
    // missing class, or a root that is not Window.
    const char* rows[] = {
        "",
        "<Window class='x' size='1,1'><Label>",
        "<Window class='x' size='1,1'><Label/></Window><Window/>",
        "<Window class='x' size='1,1'><Label name='a' name='b'/></Window>",
        "<Window class='x' size='1,1'><Slider/></Window>",
        "<Window class='x' size='1,1'><Label pos='1,2,3'/></Window>",
        "<Window class='x' size='1,1'><Label bkimage=\"file='a.png\"/></Window>",
        "<Window class='x' size='1,1'><Label><Label/></Label></Window>",
        "<Window class='x' size='1,1'><Label/><Label/></Window>",
        "<Window class='x' size='1,1'><Font size='big'/><Label/></Window>",
        "<Window class='x' size='1,1'></Window>",
        "<Window size='1,1'><Label/></Window>",
        "<Window class='x' size='wide'><Label/></Window>",
        "<Dialog class='x' size='1,1'><Label/></Dialog>",
        "<Window class='x' size='1,1'><Label text='\xff\xfe'/></Window>",
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        // Skin and error are new for each row, so an error left by the row before cannot pass for
        // this one's.
        Skin skin;
        std::string error;
        EXPECT_FALSE(LoadSkinText(text, skin, error));
        EXPECT_FALSE(error.empty());
        // No half-built tree may be left behind, so a null root is a reliable sign that loading
        // failed.
        EXPECT_FALSE(skin.root);
    }
}

TEST(SkinLoadTest, MissingFileFailsWithAnError) {
    Skin skin;
    std::string error;
    // A file that cannot be opened is reported in the same way as malformed text: false and a
    // message, with no exception for the caller to handle.
    EXPECT_FALSE(LoadSkinFile(std::string(KX_SKIN_DIR) + "/none.xml", skin, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace ui
