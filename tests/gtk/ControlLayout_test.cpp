/*
 * Loads the bundled skins and checks where LayoutControls puts named controls for a given client
 * size, and which control FindClickable returns for a point. Each test loads its own skin, so a
 * change to the control tree stays within that test. A layout is a list computed from the tree's
 * present state. After showing, hiding or disabling something, the tests therefore lay out again
 * before checking.
 */
#include "ui/gtk/ControlLayout.h"

#include <gtest/gtest.h>

#include "app/skin/SkinBundle.h"
#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

struct PlaceRow {
    std::u16string_view name;
    UiRect rect;  // window pixels; empty: not shown
};

Skin Bundled(const char* file) {
    Skin skin;
    std::string error;
    EXPECT_TRUE(LoadBundledSkin(file, skin, error)) << error;
    return skin;
}

// Lays out once per call and compares exact rectangles, given as left, top, right, bottom. An
// unknown name ends this call through ASSERT, leaving later rows unchecked, but the calling test
// carries on.
void ExpectPlaces(Skin& skin, const UiSize& client, const std::vector<PlaceRow>& rows) {
    const std::vector<PlacedControl> placed = LayoutControls(*skin.root, client);
    for (const PlaceRow& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.name));
        const CControl* control = skin.root->FindControl(row.name);
        ASSERT_NE(control, nullptr);
        // Matched by control pointer, so the list and the tree must come from the same skin.
        const PlacedControl* found = FindPlaced(placed, control);
        if (row.rect == UiRect{}) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->rect, row.rect);
        }
    }
}

TEST(ControlLayoutTest, StartPageRowsFollowTheBackgroundUnderTheTopBar) {
    Skin skin = Bundled("InstallPackages.xml");
    ExpectPlaces(skin, {540, 434},
                 {
                     {u"btn_min", {487, 5, 512, 28}},
                     {u"btn_close", {514, 5, 539, 28}},
                     {u"opt_agree", {16, 323, 106, 339}},
                     {u"btn_agreement", {106, 323, 190, 339}},
                     {u"btn_free", {440, 323, 524, 339}},
                     {u"btn_install", {180, 362, 360, 407}},
                     {u"edit_input", {}},
                     {u"pro_InstallProgress", {}},
                 });
    // The open custom panel pushes the rows below it down by its height.
    skin.root->FindControl(u"about_free")->SetVisible(true);
    // The client is 86 pixels taller, 434 to 520, and the rows move by the same amount: opt_agree
    // from 323 to 409, btn_install from 362 to 448.
    ExpectPlaces(skin, {540, 520},
                 {
                     {u"edit_input", {16, 329, 437, 358}},
                     {u"btn_select", {436, 329, 520, 358}},
                     {u"lb_tip", {16, 372, 416, 390}},
                     {u"opt_agree", {16, 409, 106, 425}},
                     {u"btn_install", {180, 448, 360, 493}},
                 });
}

TEST(ControlLayoutTest, ProgressPageKeepsTheBarAtTheBottomAndTheBubbleInWindowPixels) {
    Skin skin = Bundled("InstallPackages.xml");
    ASSERT_TRUE(skin.root->FindControl(u"tb_main")->SelectItem(1));
    CControl* bubble = skin.root->FindControl(u"lb_tip1");
    bubble->SetVisible(true);
    bubble->SetPos(UiRect{186, 280, 214, 303});
    // The bar takes the last 6 of 314 rows. change_ad ends at 354, past the client's bottom, so
    // rectangles are not clipped to the client. lb_tip1 comes back exactly as SetPos gave it.
    ExpectPlaces(skin, {540, 314},
                 {
                     {u"pro_InstallProgress", {0, 308, 540, 314}},
                     {u"change_ad", {0, 64, 540, 354}},
                     {u"lb_tip1", {186, 280, 214, 303}},
                     {u"lb_tip2", {}},
                     {u"btn_install", {}},
                     {u"btn_close", {514, 5, 539, 28}},
                 });
}

TEST(ControlLayoutTest, MessageBoxButtonsSitAtTheRightEdge) {
    Skin skin = Bundled("MessageBox.xml");
    ExpectPlaces(skin, {280, 115},
                 {
                     {u"lb_title", {10, 0, 240, 30}},
                     {u"btn_close", {250, 3, 275, 26}},
                     {u"ctl_tip_icon", {0, 30, 29, 71}},
                     {u"lb_text", {35, 30, 270, 71}},
                     {u"lb_code", {10, 71, 130, 115}},
                     {u"btn_ok", {142, 81, 206, 107}},
                     {u"btn_cancel", {212, 81, 276, 107}},
                 });
    // btn_cancel goes with hlt_btn_0, and btn_ok takes its place at the right: 142 + 64 (button) +
    // 6 (gap) = 212.
    skin.root->FindControl(u"hlt_btn_0")->SetVisible(false);
    ExpectPlaces(skin, {280, 115}, {{u"btn_ok", {212, 81, 276, 107}}, {u"btn_cancel", {}}});
}

TEST(ControlLayoutTest, OnlyEnabledButtonsOptionsAndEditsAreClickable) {
    Skin skin = Bundled("InstallPackages.xml");
    std::vector<PlacedControl> placed = LayoutControls(*skin.root, {540, 434});
    struct Row {
        int x, y;
        std::u16string_view expected;  // empty: nothing clickable there
    };
    // The last point is one pixel left of btn_install, whose left edge is 180.
    const Row rows[] = {
        {270, 384, u"btn_install"},
        {20, 330, u"opt_agree"},
        {500, 10, u"btn_min"},
        {270, 150, u""},
        {100, 15, u""},
        {179, 384, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.x) + "," + std::to_string(row.y));
        CControl* found = FindClickable(placed, row.x, row.y);
        EXPECT_EQ(found ? found->GetName() : u"", row.expected);
    }
    // The same point found btn_install above, so only the enabled attribute can account for the
    // null result.
    skin.root->FindControl(u"btn_install")->SetAttribute(u"enabled", u"false");
    placed = LayoutControls(*skin.root, {540, 434});
    EXPECT_EQ(FindClickable(placed, 270, 384), nullptr);
}

}  // namespace
}  // namespace ui
