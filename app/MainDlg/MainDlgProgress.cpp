// The progress page: the bar, the percent bubble and the install counter.
#include "app/MainDlg/InstallProgress.h"
#include "app/MainDlg/MainDlg.h"
#include "commonlib/crypto/MD5.h"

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
    m_counter.value = value;
    if (value > install_progress::kCounterEnd) {
        StopTimer(kCounterTimer);
        return;
    }
    RefreshProgress();
}
