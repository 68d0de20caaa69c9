/*
 * Turns the picture names used by a skin into cairo surfaces, each loaded on first use and then
 * served from a map. Asking with a cairo context takes the scale from its target, reduces it to 1
 * or 2 for the map key, and loads from the bundle or disk only on a miss. The map owns the
 * surfaces until the destructor, so callers borrow them and must not destroy them.
 */
#include "ui/gtk/SkinImages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// "bg1.png" -> "bg1@2x.png".
std::string DoubleName(const std::string& file) {
    const size_t dot = file.rfind('.');
    // Without a dot the suffix goes at the end: "bg1" becomes "bg1@2x".
    return dot == std::string::npos ? file + "@2x" : file.substr(0, dot) + "@2x" + file.substr(dot);
}

GdkPixbuf* LoadPixbuf(const ImageFolder& folder, const std::string& path, GError** failure) {
    return folder.inBundle ? gdk_pixbuf_new_from_resource(path.c_str(), failure)
                           : gdk_pixbuf_new_from_file(path.c_str(), failure);
}

// The pixbuf as a surface of that device scale; the pixbuf is released.
cairo_surface_t* TakeSurface(GdkPixbuf* pixbuf, int scale) {
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, nullptr);
    g_object_unref(pixbuf);
    return surface;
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

cairo_surface_t* CSkinImages::Get(std::u16string_view file, cairo_t* cr) {
    double scaleX = 1;
    double scaleY = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &scaleX, &scaleY);
    // The smaller axis decides and the cast drops the fraction, so a scale of 1.5 uses the plain
    // picture.
    return Get(file, static_cast<int>(std::min(scaleX, scaleY)));
}

cairo_surface_t* CSkinImages::Get(std::u16string_view file, int scale) {
    // Scales of 2 and above share one entry, so 3 finds what 2 loaded.
    auto key = std::make_pair(std::u16string(file), scale >= 2 ? 2 : 1);
    auto found = m_surfaces.find(key);
    if (found != m_surfaces.end())
        return found->second;
    cairo_surface_t* surface = Load(WideToUtf8(file), key.second);
    // A null is stored too, which keeps a failed picture from being retried and logged at every
    // paint.
    m_surfaces.emplace(std::move(key), surface);
    return surface;
}

cairo_surface_t* CSkinImages::Load(const std::string& file, int scale) const {
    // A picture drawn at 1 x only is stretched at 2 x, as before there were @2x pictures.
    if (scale == 2) {
        // No error is collected here, because a missing @2x picture is normal and falls through to
        // the plain one.
        if (GdkPixbuf* pixbuf = LoadPixbuf(m_folder, m_folder.root + DoubleName(file), nullptr))
            return TakeSurface(pixbuf, 2);
    }
    const std::string path = m_folder.root + file;
    GError* failure = nullptr;
    GdkPixbuf* pixbuf = LoadPixbuf(m_folder, path, &failure);
    if (pixbuf == nullptr) {
        LOG(LOG_WARN, u"skin picture %s: %s", path, failure ? failure->message : "unreadable");
        g_clear_error(&failure);
        return nullptr;
    }
    return TakeSurface(pixbuf, 1);
}

}  // namespace ui
