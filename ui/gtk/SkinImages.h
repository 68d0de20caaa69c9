// The pictures the skins name, loaded once each and kept as cairo surfaces. They come from
// the program's resource bundle or, for tests and skin work, from a folder on disk. Drawn on
// a screen of scale 2 or more (GDK_SCALE=2), a picture is taken from NAME@2x.png beside
// NAME.png when there is one: a surface with twice the pixels and a device scale of 2, so it
// fills the same place sharply.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

// cairo's opaque surface type, declared as cairo.h does: includers of the backend's header
// stay free of the drawing library's headers.
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace ui {

struct ImageFolder {
    bool inBundle = false;
    std::string root;  // "/org/norvo/installer/skin/" or a host folder, ending in '/'

    static ImageFolder Bundle(std::string resourceFolder);
    static ImageFolder Host(std::string hostFolder);
};

class CSkinImages {
public:
    explicit CSkinImages(ImageFolder folder);
    ~CSkinImages();
    CSkinImages(const CSkinImages&) = delete;
    CSkinImages& operator=(const CSkinImages&) = delete;

    // The picture for drawing through cr, at the scale of cr's target. Null when it cannot
    // be loaded (logged once); the control is drawn without it.
    cairo_surface_t* Get(std::u16string_view file, cairo_t* cr);

private:
    // At a scale: 1, or 2 and above for the @2x picture where there is one.
    cairo_surface_t* Get(std::u16string_view file, int scale);
    cairo_surface_t* Load(const std::string& file, int scale) const;

    ImageFolder m_folder;
    // By file and the scale it was asked at; null: failed.
    std::map<std::pair<std::u16string, int>, cairo_surface_t*> m_surfaces;
};

}  // namespace ui
