/*
 * Holds the state of one node in a control tree and keeps its two forms in step: the text last
 * given for each attribute, and the typed members parsed from it. Setters turn their value into
 * text and go through SetAttribute, which has ApplyAttribute parse it, then stores the text and
 * calls Changed to tell the observer. WipeText is the exception and edits both copies directly.
 * Parents own their children, while the links to parent and observer are plain pointers. Showing a
 * control depends on its ancestors, so IsShown walks up the tree, while FindControl and
 * SetObserver walk down.
 */
#include "ui/Control.h"

#include <array>
#include <cassert>

#include "commonlib/crypto/SecretWipe.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

// A name listed here has its value parsed as an image and can be read with GetImage; left out, it
// would be kept as text only.
constexpr std::array<std::u16string_view, 7> kImageAttributes = {
    u"bkimage",   u"normalimage", u"hotimage",     u"pushedimage",
    u"foreimage", u"image",       u"selectedimage"};

bool IsImageAttribute(std::u16string_view name) {
    for (std::u16string_view image : kImageAttributes) {
        if (image == name)
            return true;
    }
    return false;
}

// Accepts exactly the lower-case words. Any other text leaves out as it was, so a refused value
// keeps the old flag.
bool ParseBool(std::u16string_view text, bool& out) {
    if (text == u"true")
        return out = true, true;
    if (text == u"false")
        return out = false, true;
    return false;
}

}  // namespace

CControl::CControl(ControlKind kind) : m_kind(kind) {}

bool CControl::IsContainer() const {
    return m_kind == ControlKind::Container || m_kind == ControlKind::VerticalLayout ||
           m_kind == ControlKind::HorizontalLayout || m_kind == ControlKind::TabLayout;
}

bool CControl::SetAttribute(std::u16string_view name, std::u16string_view value) {
    assert(IsOnMainThread());
    // The value it has changes nothing, and tells no one: a refresh that sets what is shown
    // (the progress bar's 20 ms timer on a page at rest) draws nothing.
    auto current = m_attributes.find(name);
    if (current != m_attributes.end() && current->second == value)
        return true;
    // Parsing comes before storing, so a refused value leaves no trace: visible="yes" fails in
    // ParseBool, the old text stays and the observer hears nothing.
    if (!ApplyAttribute(name, value))
        return false;
    m_attributes.insert_or_assign(std::u16string(name), std::u16string(value));
    Changed();
    return true;
}

bool CControl::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (IsImageAttribute(name)) {
        ImageAttribute image;
        if (!ParseImageAttribute(value, image))
            return false;
        // No file means no image: the entry goes, so GetImage returns null, while SetAttribute
        // still keeps the given text.
        if (image.file.empty()) {
            m_images.erase(std::u16string(name));
        } else {
            m_images.insert_or_assign(std::u16string(name), std::move(image));
        }
        return true;
    }
    if (name == u"name")
        return m_name = value, true;
    if (name == u"text")
        return m_text = value, true;
    if (name == u"pos")
        return ParseRect(value, m_pos);
    if (name == u"width")
        return ParseInt(value, m_fixedWidth);
    if (name == u"height")
        return ParseInt(value, m_fixedHeight);
    if (name == u"visible")
        return ParseBool(value, m_visible);
    if (name == u"enabled")
        return ParseBool(value, m_enabled);
    if (name == u"selected")
        return ParseBool(value, m_selected);
    if (name == u"value")
        return ParseInt(value, m_value);
    if (name == u"min")
        return ParseInt(value, m_min);
    if (name == u"max")
        return ParseInt(value, m_max);
    if (name == u"selectedid")
        return ParseInt(value, m_curSel);
    return true;  // kept as text only
}

// Defaults are not visible here: a control whose max was never set gives an empty text, though
// GetMaxValue returns 100.
std::u16string CControl::GetAttribute(std::u16string_view name) const {
    auto found = m_attributes.find(name);
    return found == m_attributes.end() ? std::u16string() : found->second;
}

void CControl::SetText(std::u16string_view text) {
    SetAttribute(u"text", text);
}

// The text lives twice, in m_text and in the attribute map, and both must be wiped. If the map
// kept its copy, GetAttribute would still return it, and setting the same text again would count
// as no change and leave m_text empty.
void CControl::WipeText() {
    assert(IsOnMainThread());
    WipeSecret(m_text);
    const auto held = m_attributes.find(std::u16string(u"text"));
    if (held != m_attributes.end()) {
        WipeSecret(held->second);
    }
    Changed();
}

void CControl::SetPos(const UiRect& pos) {
    SetAttribute(u"pos", RectToText(pos));
}

// Zero or less counts as not given: width="80" wins over a pos 100 wide, width="0" falls back to
// those 100.
int CControl::GetWidth() const {
    return m_fixedWidth > 0 ? m_fixedWidth : m_pos.Width();
}

int CControl::GetHeight() const {
    return m_fixedHeight > 0 ? m_fixedHeight : m_pos.Height();
}

void CControl::SetVisible(bool visible) {
    SetAttribute(u"visible", visible ? u"true" : u"false");
}

bool CControl::IsShown() const {
    if (!m_visible)
        return false;
    if (m_parent == nullptr)
        return true;
    // An index set through the skin is not range checked. With -1 the cast gives a huge number,
    // GetItemAt returns null, and no page counts as shown.
    if (m_parent->m_kind == ControlKind::TabLayout &&
        m_parent->GetItemAt(static_cast<size_t>(m_parent->m_curSel)) != this) {
        return false;
    }
    return m_parent->IsShown();
}

void CControl::Selected(bool selected) {
    SetAttribute(u"selected", selected ? u"true" : u"false");
}

const ImageAttribute* CControl::GetImage(std::u16string_view attribute) const {
    auto found = m_images.find(attribute);
    return found == m_images.end() ? nullptr : &found->second;
}

void CControl::SetValue(int value) {
    SetAttribute(u"value", Int64ToWide(value));
}

bool CControl::SelectItem(int index) {
    // The sign is tested before the cast. With three pages, 0 to 2 pass, 3 and -1 are refused.
    if (index < 0 || static_cast<size_t>(index) >= m_children.size())
        return false;
    return SetAttribute(u"selectedid", Int64ToWide(index));
}

CControl* CControl::GetItemAt(size_t index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

// Takes ownership; child must not be null. It gets this control's observer with its whole subtree,
// so parts added later report changes too. Adding itself notifies no one.
void CControl::Add(std::unique_ptr<CControl> child) {
    child->m_parent = this;
    child->SetObserver(m_observer);
    m_children.push_back(std::move(child));
}

CControl* CControl::FindControl(std::u16string_view name) {
    // Controls without a name hold an empty m_name, so an empty search would otherwise match the
    // first of them.
    if (name.empty())
        return nullptr;
    if (m_name == name)
        return this;
    for (auto& child : m_children) {
        if (CControl* found = child->FindControl(name))
            return found;
    }
    return nullptr;
}

// The observer is not owned: it must outlive the tree or be detached with null first.
void CControl::SetObserver(IControlObserver* observer) {
    m_observer = observer;
    for (auto& child : m_children)
        child->SetObserver(observer);
}

void CControl::Changed() {
    if (m_observer != nullptr)
        m_observer->OnControlChanged(*this);
}

}  // namespace ui
