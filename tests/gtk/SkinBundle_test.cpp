/*
 * Checks that the skins and pictures built into the program as GResources are complete and have
 * the right sizes. Skins are compared byte for byte with the source tree and loaded; then the
 * images their controls name are gathered by walking the control tree and measured against the
 * place each is drawn in. Further tests go through the bundle's own listing for double-size twins,
 * and through a fixed table of pictures that are set from code. No window or display is needed.
 */
#include "app/skin/SkinBundle.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <set>

#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

struct PictureSize {
    int width = 0;
    int height = 0;
};

// Decodes the resource just to measure it. On false, size is left as it was.
bool BundledPictureSize(const std::u16string& file, PictureSize& size) {
    const std::string path = SkinBundleFolder() + WideToUtf8(file);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
    if (pixbuf == nullptr)
        return false;
    size = PictureSize{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
    g_object_unref(pixbuf);
    return true;
}

// Adds a control's images before those of its children, going down the whole tree. The pairs point
// into the skin, so it must outlive the list.
void CollectImages(const CControl& control,
                   std::vector<std::pair<const CControl*, const ImageAttribute*>>& images) {
    for (std::u16string_view attribute : {u"bkimage", u"normalimage", u"hotimage", u"pushedimage",
                                          u"foreimage", u"image", u"selectedimage"}) {
        if (const ImageAttribute* image = control.GetImage(attribute))
            images.emplace_back(&control, image);
    }
    for (size_t i = 0; i < control.GetCount(); ++i)
        CollectImages(*control.GetItemAt(i), images);
}

TEST(SkinBundleTest, BundledSkinsAreTheFilesOfTheSourceTree) {
    for (const char* file : {"InstallPackages.xml", "MessageBox.xml", "ProxyLogin.xml"}) {
        SCOPED_TRACE(file);
        std::string bundled;
        ASSERT_TRUE(ReadBundledFile(file, bundled));
        gchar* onDisk = nullptr;
        gsize length = 0;
        ASSERT_TRUE(g_file_get_contents((std::string(KX_SKIN_DIR) + "/" + file).c_str(), &onDisk,
                                        &length, nullptr));
        // Built with the explicit length, so a zero byte in the file would not cut the comparison
        // short.
        EXPECT_EQ(bundled, std::string(onDisk, length));
        g_free(onDisk);
        Skin skin;
        std::string error;
        EXPECT_TRUE(LoadBundledSkin(file, skin, error)) << error;
    }
    Skin skin;
    std::string error;
    // A name that is not bundled must give false and a reason, not an empty skin.
    EXPECT_FALSE(LoadBundledSkin("Missing.xml", skin, error));
    EXPECT_FALSE(error.empty());
}

// Every picture a skin names is bundled and fits the place it is drawn in: natural size
// where it is not stretched, the dest size where one is given, and room for its borders
// where it is a nine-patch.
TEST(SkinBundleTest, EveryPictureTheSkinsNameIsBundledAndFitsItsPlace) {
    for (const char* file : {"InstallPackages.xml", "MessageBox.xml", "ProxyLogin.xml"}) {
        Skin skin;
        std::string error;
        ASSERT_TRUE(LoadBundledSkin(file, skin, error)) << error;
        PictureSize shadow;
        // The shadow belongs to the window's attributes and not to a control, so CollectImages
        // does not find it.
        EXPECT_TRUE(BundledPictureSize(skin.windowAttributes[u"shadowimage"], shadow)) << file;
        std::vector<std::pair<const CControl*, const ImageAttribute*>> images;
        CollectImages(*skin.root, images);
        for (const auto& [control, image] : images) {
            SCOPED_TRACE(WideToUtf8(image->text));
            PictureSize size;
            ASSERT_TRUE(BundledPictureSize(image->file, size));
            // The order of the cases matters: corners come first, since a nine-patch is stretched
            // and only has to be larger than its borders. With 8 left and 8 right it must be at
            // least 17 wide, which leaves a middle to stretch.
            if (image->hasCorner) {
                EXPECT_GT(size.width, image->corner.left + image->corner.right);
                EXPECT_GT(size.height, image->corner.top + image->corner.bottom);
            } else if (image->hasDest) {
                EXPECT_EQ(size.width, image->dest.Width());
                EXPECT_EQ(size.height, image->dest.Height());
            } else if (control->GetAttribute(u"imagealign") != u"center" &&
                       control->GetKind() != ControlKind::VerticalLayout) {
                EXPECT_EQ(size.width, control->GetWidth());
                EXPECT_EQ(size.height, control->GetHeight());
            }
        }
    }
}

// HiDPI screens (GDK_SCALE=2) draw NAME@2x.png in NAME.png's place: every picture has one,
// with twice its pixels each way, and every bundled @2x picture has its 1 x picture.
TEST(SkinBundleTest, EveryPictureIsBundledAtTwiceItsSizeToo) {
    // Gives bare names without the folder, as a null-terminated array that the caller frees.
    char** names = g_resources_enumerate_children(SkinBundleFolder().c_str(),
                                                  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(nullptr, names);
    std::set<std::string> files;
    for (char** name = names; *name != nullptr; ++name)
        files.insert(*name);
    g_strfreev(names);
    size_t pictures = 0;
    for (const std::string& file : files) {
        if (!file.ends_with(".png"))
            continue;
        const std::string stem = file.substr(0, file.size() - 4);
        if (stem.ends_with("@2x")) {
            EXPECT_TRUE(files.contains(stem.substr(0, stem.size() - 3) + ".png")) << file;
            // A double-size picture needs no twin of its own and is not counted.
            continue;
        }
        SCOPED_TRACE(file);
        ++pictures;
        PictureSize single;
        PictureSize twice;
        ASSERT_TRUE(BundledPictureSize(Utf8ToWide(file), single));
        ASSERT_TRUE(BundledPictureSize(Utf8ToWide(stem + "@2x.png"), twice));
        EXPECT_EQ(2 * single.width, twice.width);
        EXPECT_EQ(2 * single.height, twice.height);
    }
    // Keeps the test from passing on a listing with few or no pictures, where the loop would check
    // next to nothing.
    EXPECT_GE(pictures, 30u);
}

TEST(SkinBundleTest, PicturesTheCodeSetsAreBundled) {
    struct Row {
        std::u16string file;
        int minWidth;
        int minHeight;
    };
    // The bar's picture is cut at source 0,10,470,16; the panel button swaps its chevron;
    // the advertisement fills change_ad.
    const Row rows[] = {{u"progress_fore.png", 470, 16}, {u"progress_bk.png", 470, 16},
                        {u"icon_up.png", 15, 15},        {u"ad00.png", 540, 290},
                        {u"01.png", 540, 290},           {u"02.png", 540, 290}};
    for (const Row& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.file));
        PictureSize size;
        ASSERT_TRUE(BundledPictureSize(row.file, size));
        // These are lower limits: a larger picture passes, a smaller one would not cover its
        // place.
        EXPECT_GE(size.width, row.minWidth);
        EXPECT_GE(size.height, row.minHeight);
    }
}

}  // namespace
}  // namespace ui
