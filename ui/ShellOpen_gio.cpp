/*
 * Converts the address to UTF-8 and lets GIO start the desktop's default handler for it; launch
 * errors are freed, not reported.
 */
#include <gio/gio.h>

#include <string>

#include "commonlib/util/CommonUtils.h"
#include "ui/ShellOpen.h"

namespace ui {

bool OpenUrlInBrowser(std::u16string_view url) {
    const std::string uri = WideToUtf8(url);
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error != nullptr) {
        g_error_free(error);
    }
    return opened;
}

}  // namespace ui
