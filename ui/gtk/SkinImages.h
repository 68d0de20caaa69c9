// The pictures the skins name, loaded once each and kept as cairo surfaces. They come from
// the program's resource bundle or, for tests and skin work, from a folder on disk.
#pragma once

#include <map>
#include <string>
#include <string_view>

// cairo's opaque surface type, declared as cairo.h does: includers of the backend's header
// stay free of the drawing library's headers.
typedef struct _cairo_surface cairo_surface_t;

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

    // Null when the picture cannot be loaded (logged once); the control is drawn without it.
    cairo_surface_t* Get(std::u16string_view file);

private:
    cairo_surface_t* Load(const std::string& file) const;

    ImageFolder m_folder;
    std::map<std::u16string, cairo_surface_t*, std::less<>> m_surfaces;  // null: failed
};

}  // namespace ui
