// A control of a skinned window: one node of the tree the skin loader builds. Controls are
// main-thread objects, owned by their parent (the root by its CWindow).
//
// Every attribute goes through SetAttribute, from the skin and from code alike; the ones the
// installer reads back have typed accessors, all of them stay readable with GetAttribute.
// A change that alters what is drawn tells the observer (the window), which tells the backend;
// setting the value an attribute already has is no change.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/ImageAttribute.h"
#include "ui/UiRect.h"

namespace ui {

enum class ControlKind {
    Control,  // a plain picture or spacer
    Container,
    VerticalLayout,
    HorizontalLayout,
    TabLayout,  // shows one child at a time
    Label,
    Button,
    Option,  // a check box: click toggles "selected"
    Edit,
    Progress,
};

class CControl;

class IControlObserver {
public:
    virtual void OnControlChanged(CControl& control) = 0;

protected:
    ~IControlObserver() = default;
};

class CControl {
public:
    explicit CControl(ControlKind kind);
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;

    ControlKind GetKind() const { return m_kind; }
    bool IsContainer() const;

    // Known attributes: name, pos ("l,t,r,b" inside the parent), width, height, text, font,
    // textcolor, bkcolor, align, tooltip, visible, enabled, selected (option), value / min /
    // max (progress), selectedid (tab layout), and the image attributes bkimage, normalimage,
    // hotimage, pushedimage, foreimage, image, selectedimage. Others are kept as given.
    // False (nothing changed) when the value does not parse.
    bool SetAttribute(std::u16string_view name, std::u16string_view value);
    // The text last given for the attribute; empty if never set.
    std::u16string GetAttribute(std::u16string_view name) const;

    const std::u16string& GetName() const { return m_name; }
    const std::u16string& GetText() const { return m_text; }
    void SetText(std::u16string_view text);
    // Empties the text after overwriting what held it (a login typed into an entry); an entry
    // on screen is emptied when the window next shows its controls.
    void WipeText();

    const UiRect& GetPos() const { return m_pos; }
    void SetPos(const UiRect& pos);
    // The fixed width / height when the skin gives one, else the extent of pos.
    int GetWidth() const;
    int GetHeight() const;
    int GetFixedHeight() const { return m_fixedHeight; }

    // The control's own flag; IsShown also needs every ancestor shown and, inside a tab
    // layout, this child being the selected page.
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible);
    bool IsShown() const;
    bool IsEnabled() const { return m_enabled; }

    bool IsSelected() const { return m_selected; }
    void Selected(bool selected);

    // Null when the attribute is not set or is empty.
    const ImageAttribute* GetImage(std::u16string_view attribute) const;
    bool SetBkImage(std::u16string_view text) { return SetAttribute(u"bkimage", text); }

    int GetValue() const { return m_value; }
    void SetValue(int value);
    int GetMinValue() const { return m_min; }
    int GetMaxValue() const { return m_max; }

    // Tab layout: the index of the shown page; false for an index out of range.
    int GetCurSel() const { return m_curSel; }
    bool SelectItem(int index);

    CControl* GetParent() const { return m_parent; }
    size_t GetCount() const { return m_children.size(); }
    CControl* GetItemAt(size_t index) const;
    void Add(std::unique_ptr<CControl> child);
    // This control or the first descendant (depth first) with that name; null if none or
    // for an empty name.
    CControl* FindControl(std::u16string_view name);

    // Set on the whole subtree; null detaches.
    void SetObserver(IControlObserver* observer);

private:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value);
    void Changed();

    ControlKind m_kind;
    std::u16string m_name;
    std::u16string m_text;
    UiRect m_pos;
    int m_fixedWidth = 0;
    int m_fixedHeight = 0;
    bool m_visible = true;
    bool m_enabled = true;
    bool m_selected = false;
    int m_value = 0;
    int m_min = 0;
    int m_max = 100;
    int m_curSel = 0;
    std::map<std::u16string, std::u16string, std::less<>> m_attributes;
    std::map<std::u16string, ImageAttribute, std::less<>> m_images;
    std::vector<std::unique_ptr<CControl>> m_children;
    CControl* m_parent = nullptr;
    IControlObserver* m_observer = nullptr;
};

}  // namespace ui
