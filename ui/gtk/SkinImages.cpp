/*
 * Loads a picture on the first request and keeps the outcome under its file name, so later
 * requests reach neither the bundle nor the disk. The ImageFolder picks which of the two Load
 * reads, and its root is put straight in front of the file name. CSkinImages owns the surfaces:
 * callers borrow them and must not use them after it is destroyed.
 */
#include "ui/gtk/SkinImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace

ImageFolder ImageFolder::Bundle(std::string resourceFolder) {
    return ImageFolder{true, WithSlash(std::move(resourceFolder))};
}

ImageFolder ImageFolder::Host(std::string hostFolder) {
    return ImageFolder{false, WithSlash(std::move(hostFolder))};
}

CSkinImages::CSkinImages(ImageFolder folder) : m_folder(std::move(folder)) {}

CSkinImages::~CSkinImages() {
    for (auto& [file, surface] : m_surfaces) {
        if (surface != nullptr)
            cairo_surface_destroy(surface);
    }
}

cairo_surface_t* CSkinImages::Get(std::u16string_view file) {
    // The map's std::less<> lets the view be looked up without building a string first.
    auto found = m_surfaces.find(file);
    if (found != m_surfaces.end())
        return found->second;
    cairo_surface_t* surface = Load(WideToUtf8(file));
    // A null is stored as well, which keeps a failed picture from being tried and logged again.
    m_surfaces.emplace(std::u16string(file), surface);
    return surface;
}

cairo_surface_t* CSkinImages::Load(const std::string& file) const {
    const std::string path = m_folder.root + file;
    GError* failure = nullptr;
    GdkPixbuf* pixbuf = m_folder.inBundle ? gdk_pixbuf_new_from_resource(path.c_str(), &failure)
                                          : gdk_pixbuf_new_from_file(path.c_str(), &failure);
    if (pixbuf == nullptr) {
        LOG(LOG_WARN, u"skin picture %s: %s", path, failure ? failure->message : "unreadable");
        g_clear_error(&failure);
        return nullptr;
    }
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, 1, nullptr);
    // The surface has its own copy of the pixels, so the pixbuf can be released here.
    g_object_unref(pixbuf);
    return surface;
}

}  // namespace ui
