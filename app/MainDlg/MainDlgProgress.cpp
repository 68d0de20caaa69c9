// The progress page: the bar, the percent bubble, the install counter, and while the package
// downloads its speed and time left and the pause button.
#include "app/MainDlg/DownloadPace.h"
#include "app/MainDlg/InstallProgress.h"
#include "app/MainDlg/MainDlg.h"
#include "app/Updater/Updater.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/logger/Log.h"

namespace {

// The pause button's looks and names: what a click on it does next.
struct PauseLook {
    const char16_t* name;
    const char16_t* normal;
    const char16_t* hot;
    const char16_t* pushed;
};
constexpr PauseLook kPauseLook{u"暂停下载", u"btn_pause000.png", u"btn_pause001.png",
                               u"btn_pause002.png"};
constexpr PauseLook kResumeLook{u"继续下载", u"btn_resume000.png", u"btn_resume001.png",
                                u"btn_resume002.png"};

}  // namespace

void CMainDlg::RefreshProgress() {
    ui::CControl* bar = Control(u"pro_InstallProgress");
    const int barPixels = bar ? bar->GetWidth() : 0;
    const int width = install_progress::BarWidth(barPixels, m_total, m_complete,
                                                 m_counter.value.load(), MD5::FilePercent());
    if (m_total > 0) {
        if (width == m_lastBarWidth) {
            return;
        }
        m_lastBarWidth = width;
        ui::CControl* bubble = Control(u"lb_tip1");
        if (!m_verifying && bubble) {
            const install_progress::Bubble placed = install_progress::PlaceBubble(
                width, install_progress::DownloadPercent(m_total, m_complete),
                m_window.GetWindowRect().Height());
            bubble->SetVisible(placed.shown);
            if (placed.shown) {
                bubble->SetPos(placed.rect);
                bubble->SetText(placed.text);
            }
        }
    }
    // The bar's value is the width its picture was cut to: the 20 ms tick of a page at rest,
    // which leaves it there, neither formats nor draws anything.
    if (bar && (bar->GetValue() != width || bar->GetImage(u"bkimage") == nullptr)) {
        bar->SetBkImage(install_progress::BarImage(width));
        bar->SetValue(width);
    }
}

void CMainDlg::OnCounterTimer() {
    const int32_t value =
        install_progress::AdvanceCounter(m_counter.value.load(), m_counter.finishing.load());
    // Stored before the end test because the install job shares this counter. Exactly kCounterEnd
    // is still drawn; only a value past it stops the timer.
    m_counter.value = value;
    if (value > install_progress::kCounterEnd) {
        StopTimer(kCounterTimer);
        return;
    }
    RefreshProgress();
}

void CMainDlg::OnPauseClick() {
    if (m_hidden || !m_updater) {
        return;
    }
    if (m_updater->paused()) {
        // The sources start afresh: their speed is measured again.
        m_pace = {};
        m_updater->Resume();
    } else if (!m_updater->Pause()) {
        return;
    }
    LOG(LOG_INFO, u"the person %s the download", m_updater->paused() ? u"paused" : u"resumed");
    ShowDownloadPace();
}

void CMainDlg::ShowDownloadPace() {
    if (m_hidden) {
        return;
    }
    const bool paused = m_updater && m_updater->paused();
    const bool shown = paused || (m_updater && m_updater->downloading());
    if (ui::CControl* line = Control(u"lb_speed")) {
        line->SetVisible(shown);
        line->SetText(!shown   ? u""
                      : paused ? download_pace::kPausedText
                               : download_pace::PaceText(m_pace, m_total, m_complete));
    }
    if (ui::CControl* button = Control(u"btn_pause")) {
        const PauseLook& look = paused ? kResumeLook : kPauseLook;
        button->SetAttribute(u"accessiblename", look.name);
        button->SetAttribute(u"tooltip", look.name);
        button->SetAttribute(u"normalimage", look.normal);
        button->SetAttribute(u"hotimage", look.hot);
        button->SetAttribute(u"pushedimage", look.pushed);
        button->SetVisible(shown);
    }
}
