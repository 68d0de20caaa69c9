// The keyboard's order through the controls of the shipped skins.
#include "ui/gtk/KeyboardFocus.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/skin/SkinBundle.h"
#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

// Turns the order into the controls' names, so that a failed comparison prints readable lists
// instead of addresses.
std::vector<std::string> Names(const std::vector<CControl*>& order) {
    std::vector<std::string> names;
    for (const CControl* control : order)
        names.push_back(WideToUtf8(control->GetName()));
    return names;
}

TEST(KeyboardFocusTest, OrderFollowsTheDrawingAndSkipsWhatCannotBeUsed) {
    // One row: the skin to load, what is done to its controls before the layout, and the names Tab
    // should then visit, first to last.
    struct Case {
        const char* skin;
        std::function<void(CControl& root)> change;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"InstallPackages.xml",
         [](CControl&) {},
         {"opt_agree", "btn_agreement", "btn_free", "btn_install", "btn_min", "btn_close"}},
        // The open panel pushes the Install row out of the (not yet grown) window.
        {"InstallPackages.xml",
         [](CControl& root) { root.FindControl(u"about_free")->SetVisible(true); },
         {"edit_input", "btn_select", "opt_agree", "btn_agreement", "btn_free", "btn_min",
          "btn_close"}},
        {"InstallPackages.xml",
         [](CControl& root) {
             // A disabled control drops out and its neighbours close up: btn_free follows
             // opt_agree directly.
             root.FindControl(u"btn_agreement")->SetAttribute(u"enabled", u"false");
         },
         {"opt_agree", "btn_free", "btn_install", "btn_min", "btn_close"}},
        {"InstallPackages.xml",
         [](CControl& root) { root.FindControl(u"tb_main")->SelectItem(1); },
         {"btn_min", "btn_close"}},
        // The download under way: its pause button, then the title bar's.
        {"InstallPackages.xml",
         [](CControl& root) {
             root.FindControl(u"tb_main")->SelectItem(1);
             // The page alone is not enough: the row above selects the same page without this call
             // and expects no btn_pause.
             root.FindControl(u"btn_pause")->SetVisible(true);
         },
         {"btn_pause", "btn_min", "btn_close"}},
        {"MessageBox.xml", [](CControl&) {}, {"btn_close", "btn_ok", "btn_cancel"}},
        // The fields between the title bar's button and the box's, as they are drawn.
        {"ProxyLogin.xml",
         [](CControl&) {},
         {"btn_close", "edit_user", "edit_password", "btn_ok", "btn_cancel"}},
        {"MessageBox.xml",
         [](CControl& root) { root.FindControl(u"hlt_btn_0")->SetVisible(false); },
         {"btn_close", "btn_ok"}},
    };
    // Each row loads its own skin, so a change made for one row does not reach the next.
    for (const Case& c : cases) {
        Skin skin;
        std::string error;
        ASSERT_TRUE(LoadBundledSkin(c.skin, skin, error)) << error;
        c.change(*skin.root);
        // Laid out at the skin's own size whatever the change did, so a control pushed past that
        // size is left out. The pointers lead into skin's controls, so skin has to outlive order.
        const std::vector<CControl*> order = FocusOrder(LayoutControls(*skin.root, skin.size));
        EXPECT_EQ(Names(order), c.order) << c.skin;
    }
}

// The message box gives a short order of three: btn_close, btn_ok, btn_cancel. Forward from
// btn_cancel comes round to btn_close, and backward from btn_close to btn_cancel.
TEST(KeyboardFocusTest, NextStepsAndGoesRoundAtTheEnds) {
    Skin skin;
    std::string error;
    ASSERT_TRUE(LoadBundledSkin("MessageBox.xml", skin, error)) << error;
    const std::vector<CControl*> order = FocusOrder(LayoutControls(*skin.root, skin.size));
    ASSERT_EQ(3u, order.size());
    struct Case {
        const CControl* from;
        bool forward;
        const CControl* to;
    };
    // With no control focused yet (nullptr), forward enters at the first control and backward at
    // the last.
    const Case cases[] = {
        {nullptr, true, order[0]},         {nullptr, false, order[2]},  {order[0], true, order[1]},
        {order[2], true, order[0]},        {order[1], false, order[0]}, {order[0], false, order[2]},
        {skin.root.get(), true, order[0]},  // not in the order: starts over
    };
    // The rows hold bare pointers, so the row number tells which one failed.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(NextFocus(order, cases[i].from, cases[i].forward), cases[i].to) << "row " << i;
    // With nothing to focus the answer is nullptr, so a caller has to expect it.
    EXPECT_EQ(NextFocus({}, nullptr, true), nullptr);
}

}  // namespace
}  // namespace ui
