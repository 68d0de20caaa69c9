// What the main window's tests on the headless backend share: the machine to install on
// (InstallMachine.h) and a person who answers message boxes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "tests/maindlg/InstallMachine.h"
#include "ui/HeadlessBackend.h"

namespace maindlg_test {

// Answers the next message boxes once they show, one action each in order: clicks a button,
// or runs an action of the test. A box runs its own loop inside the call that opened it, so
// the answer comes from a timer of the loop. What it read is of the last box it answered.
class BoxAnswer {
public:
    using Action = std::function<void(ui::CWindow& box)>;

    BoxAnswer(ui::CHeadlessBackend& backend, std::u16string button)
        : BoxAnswer(backend, [&backend, button](ui::CWindow& box) { backend.Click(box, button); }) {
    }
    BoxAnswer(ui::CHeadlessBackend& backend, Action action)
        : BoxAnswer(backend, std::vector<Action>{std::move(action)}) {}
    BoxAnswer(ui::CHeadlessBackend& backend, std::vector<Action> actions)
        : m_backend(backend), m_actions(std::move(actions)) {
        s_current = this;
        m_timer = platform::SetTimer(nullptr, 0, 10, &BoxAnswer::OnTimer);
    }
    ~BoxAnswer() {
        platform::KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    BoxAnswer(const BoxAnswer&) = delete;
    BoxAnswer& operator=(const BoxAnswer&) = delete;

    // Every action has been taken.
    bool answered() const { return m_answeredBoxes == m_actions.size(); }
    const std::u16string& text() const { return m_text; }
    const std::u16string& code() const { return m_code; }
    const std::u16string& okText() const { return m_okText; }
    const std::u16string& cancelText() const { return m_cancelText; }
    bool cancelShown() const { return m_cancelShown; }

private:
    static void OnTimer(platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
        BoxAnswer* self = s_current;
        if (self == nullptr || self->answered()) {
            return;
        }
        ui::CWindow* box = self->m_backend.FindWindow(u"norvoim");
        if (box == nullptr || box->GetHwnd() == self->m_lastBox) {
            return;
        }
        self->m_lastBox = box->GetHwnd();
        self->m_text = self->m_backend.GetText(*box, u"lb_text");
        self->m_code = self->m_backend.GetText(*box, u"lb_code");
        self->m_okText = self->m_backend.GetText(*box, u"btn_ok");
        self->m_cancelText = self->m_backend.GetText(*box, u"btn_cancel");
        self->m_cancelShown = self->m_backend.IsShown(*box, u"btn_cancel");
        self->m_actions[self->m_answeredBoxes++](*box);
    }

    static inline BoxAnswer* s_current = nullptr;
    ui::CHeadlessBackend& m_backend;
    std::vector<Action> m_actions;
    platform::UINT_PTR m_timer = 0;
    size_t m_answeredBoxes = 0;
    // The box answered last, while its close is on its way: not the next box to answer
    // (window handles are never used again).
    platform::HWND m_lastBox = nullptr;
    std::u16string m_text;
    std::u16string m_code;
    std::u16string m_okText;
    std::u16string m_cancelText;
    bool m_cancelShown = false;
};

class MainDlgTest : public ::testing::Test, protected InstallMachine {
protected:
    void SetUp() override { PrepareMachine(); }
    void TearDown() override { ReleaseMachine(); }

    CMainDlg& Create(MainDlgSettings settings) { return CreateOn(m_backend, std::move(settings)); }

    ui::CHeadlessBackend m_backend;
};

// The value of a named column of a record; empty when the record lacks it.
inline std::string Field(const StatisticsRecord& record, const std::string& name) {
    for (size_t i = 0; i < record.fieldNames.size() && i < record.columns.size(); ++i) {
        if (record.fieldNames[i] == name) {
            return record.columns[i];
        }
    }
    return {};
}

// The install outcome records among the records.
inline std::vector<StatisticsRecord> Outcomes(const std::vector<StatisticsRecord>& records) {
    std::vector<StatisticsRecord> out;
    for (const StatisticsRecord& record : records) {
        if (record.fieldList == "InstallOutcomeFields") {
            out.push_back(record);
        }
    }
    return out;
}

}  // namespace maindlg_test
