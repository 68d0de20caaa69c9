/*
 * Lets the person pick a folder in a modal dialog, starting at the given one if it exists on the
 * host, and returns the choice as a Windows path; folder is changed only on success.
 */
#include "ui/gtk/FolderChooser.h"

#include <memory>

#include "commonlib/logger/Log.h"
#include "platform/Paths.h"

namespace ui {

bool ChooseFolder(GtkWindow* parent, std::u16string& folder) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "选择安装目录", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
        "选择", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    std::string start;
    if (platform::ToHostPath(folder, start) && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    const bool accepted = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
    // Must be read before the dialog is destroyed, as the chooser is the dialog itself. Null
    // stands for a cancel as well as for a choice without a local file name.
    std::unique_ptr<char, decltype(&g_free)> chosen(
        accepted ? gtk_file_chooser_get_filename(chooser) : nullptr, &g_free);
    gtk_widget_destroy(dialog);
    if (!chosen)
        return false;
    std::u16string windowsPath;
    if (!platform::ToWindowsPath(chosen.get(), windowsPath)) {
        LOG(LOG_ERROR, u"folder %s has no Windows form", std::string(chosen.get()));
        return false;
    }
    folder = windowsPath;
    return true;
}

}  // namespace ui
