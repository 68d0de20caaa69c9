#include "app/SecondInstanceNotice.h"

#include <string>

#include "app/MsgBoxDlg.h"
#include "commonlib/logger/Log.h"

void ShowSecondInstanceNotice(ui::IWindowBackend& backend, bool interactive, bool hidden) {
    LOG(LOG_WARN, u"another installer is running; this one exits (hidden:%d)", hidden ? 1 : 0);
    if (hidden || !interactive) {
        return;
    }
    CMsgBoxDlg box(backend, {.title = u"提示信息", .text = u"您已经运行了一个Korvane安装程序。"});
    std::string error;
    if (!box.Create(error)) {
        LOG(LOG_ERROR, u"message box: %s", error);
        return;
    }
    box.ShowCancelCell(false);
    box.RunModal();
}
