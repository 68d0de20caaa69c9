#!/usr/bin/python3
"""Draws every picture of the installer's skins into app/skin/images/.

The pictures are committed, so a build never runs this; run it again after changing a
picture here:  /usr/bin/python3 app/skin/draw_images.py  (needs python3-cairo and
fonts-wqy-microhei, both installed by scripts/setup).

Sizes follow the skins: a picture drawn at its natural size must fill its control exactly,
and pictures the skins stretch with corner='...' keep their borders at least that wide.

Every picture is drawn twice from the same strokes: NAME.png at 1 x and NAME@2x.png with
twice the pixels each way, which the window draws at GDK_SCALE=2 in the same place. The
program's icon is the logo's emblem on its own, square, at the sizes desktops ask for
(icons/NxN.png, into the hicolor theme and the bundle under the program's desktop id).
"""

import math
import os
import sys

import cairo

SKIN_DIR = os.path.dirname(os.path.abspath(__file__))
OUT_DIR = os.path.join(SKIN_DIR, "images")
ICON_DIR = os.path.join(SKIN_DIR, "icons")
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# The scale the pictures are being drawn at: 1, then 2 (main()).
SCALE = 1
CJK_FONT = "WenQuanYi Micro Hei"

# The platform's palette: a deep night blue with a warm accent for the one action that matters.
NIGHT = (0.043, 0.086, 0.204)
DUSK = (0.157, 0.129, 0.408)
BRAND = (0.000, 0.224, 0.416)  # the title bar colour of the message box, #00396a
SKY = (0.173, 0.533, 0.918)
ACCENT = (1.000, 0.541, 0.110)
ACCENT_DARK = (0.886, 0.365, 0.031)
WHITE = (1.0, 1.0, 1.0)


def rgba(colour, alpha=1.0):
    return (*colour, alpha)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def new_image(width, height):
    """A picture width x height in the skin's pixels, at SCALE device pixels each."""
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width * SCALE, height * SCALE)
    surface.set_device_scale(SCALE, SCALE)
    context = cairo.Context(surface)
    context.set_antialias(cairo.ANTIALIAS_BEST)
    return surface, context


def save(surface, name):
    if SCALE != 1:
        stem, extension = os.path.splitext(name)
        name = f"{stem}@{SCALE}x{extension}"
    surface.write_to_png(os.path.join(OUT_DIR, name))


def rounded_rect(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def vertical_gradient(y0, y1, top, bottom):
    gradient = cairo.LinearGradient(0, y0, 0, y1)
    gradient.add_color_stop_rgba(0, *top)
    gradient.add_color_stop_rgba(1, *bottom)
    return gradient


def text_centred(cr, text, cx, cy, size, colour, bold=False):
    cr.select_font_face(CJK_FONT, cairo.FONT_SLANT_NORMAL,
                        cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(size)
    extents = cr.text_extents(text)
    cr.move_to(cx - extents.width / 2 - extents.x_bearing,
               cy - extents.height / 2 - extents.y_bearing)
    cr.set_source_rgba(*colour)
    cr.show_text(text)


def emblem(cr, cx, cy, radius):
    """The platform's mark: a rounded hexagon holding a bold N-shaped stroke."""
    cr.save()
    cr.translate(cx, cy)
    cr.new_path()
    for i in range(6):
        angle = math.pi / 6 + i * math.pi / 3
        cr.line_to(radius * math.cos(angle), radius * math.sin(angle))
    cr.close_path()
    fill = cairo.LinearGradient(-radius, -radius, radius, radius)
    fill.add_color_stop_rgb(0, *SKY)
    fill.add_color_stop_rgb(1, *ACCENT)
    cr.set_source(fill)
    cr.fill()
    s = radius * 0.45
    cr.move_to(-s, s)
    cr.line_to(-s, -s)
    cr.line_to(s, s)
    cr.line_to(s, -s)
    cr.set_line_width(radius * 0.22)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    cr.set_line_join(cairo.LINE_JOIN_ROUND)
    cr.set_source_rgb(*WHITE)
    cr.stroke()
    cr.restore()


def draw_logo():
    surface, cr = new_image(100, 23)
    emblem(cr, 11, 11.5, 10)
    cr.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(15)
    cr.move_to(26, 17)
    cr.set_source_rgb(*WHITE)
    cr.show_text("Norvo")
    save(surface, "logo.png")


def draw_background(width, height, name, headline=True):
    """Night-sky art: a glow behind the mark, soft hills and a scatter of stars."""
    surface, cr = new_image(width, height)
    cr.set_source(vertical_gradient(0, height, rgba(NIGHT), rgba(DUSK)))
    cr.paint()
    glow = cairo.RadialGradient(width * 0.5, height * 0.42, 10, width * 0.5, height * 0.42,
                                width * 0.55)
    glow.add_color_stop_rgba(0, *rgba(SKY, 0.55))
    glow.add_color_stop_rgba(1, *rgba(SKY, 0.0))
    cr.set_source(glow)
    cr.paint()
    # Stars at fixed pseudo-random places, so every run draws the same picture.
    seed = 7
    for _ in range(70):
        seed = (seed * 1103515245 + 12345) % 2147483648
        x = seed % width
        seed = (seed * 1103515245 + 12345) % 2147483648
        y = seed % int(height * 0.6)
        cr.arc(x, y, 0.6 + (seed % 3) * 0.35, 0, 2 * math.pi)
        cr.set_source_rgba(1, 1, 1, 0.35 + (seed % 5) * 0.1)
        cr.fill()
    for index, (base, colour, alpha) in enumerate(
            ((0.78, SKY, 0.25), (0.86, DUSK, 0.9), (0.93, NIGHT, 0.95))):
        cr.move_to(0, height)
        cr.line_to(0, height * base)
        for step in range(0, width + 20, 20):
            wave = math.sin(step / (60.0 + index * 25) + index) * height * 0.045
            cr.line_to(step, height * base + wave)
        cr.line_to(width, height)
        cr.close_path()
        cr.set_source_rgba(*colour, alpha)
        cr.fill()
    if headline:
        emblem(cr, width / 2, height * 0.36, 34)
        text_centred(cr, "Norvo", width / 2, height * 0.62, 40, rgba(WHITE), bold=True)
        text_centred(cr, "畅玩好游戏 · Norvo 游戏平台", width / 2, height * 0.76, 14,
                     rgba(WHITE, 0.8))
    save(surface, name)


def draw_advert(name, title, subtitle, tint):
    """A promotion panel for the progress page (540 x 290, the size of change_ad)."""
    width, height = 540, 290
    surface, cr = new_image(width, height)
    cr.set_source(vertical_gradient(0, height, rgba(mix(NIGHT, tint, 0.35)), rgba(DUSK)))
    cr.paint()
    for i in range(6):
        cr.arc(width * (0.15 + i * 0.16), height * 0.3 + (i % 2) * 40, 60 + i * 8, 0,
               2 * math.pi)
        cr.set_source_rgba(*tint, 0.08)
        cr.fill()
    rounded_rect(cr, 40, 60, 460, 150, 14)
    cr.set_source_rgba(1, 1, 1, 0.08)
    cr.fill_preserve()
    cr.set_source_rgba(1, 1, 1, 0.25)
    cr.set_line_width(1)
    cr.stroke()
    emblem(cr, 100, 135, 30)
    cr.select_font_face(CJK_FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(26)
    cr.move_to(150, 128)
    cr.set_source_rgb(*WHITE)
    cr.show_text(title)
    cr.select_font_face(CJK_FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(14)
    cr.move_to(150, 160)
    cr.set_source_rgba(1, 1, 1, 0.8)
    cr.show_text(subtitle)
    save(surface, name)


def draw_glyph_button(name, glyph, state, hover_colour):
    """Title-bar buttons (25 x 23): a white glyph, a plate behind it when hot or pushed."""
    surface, cr = new_image(25, 23)
    if state > 0:
        rounded_rect(cr, 1, 1, 23, 21, 3)
        alpha = 0.85 if state == 1 else 1.0
        colour = hover_colour if state == 1 else mix(hover_colour, (0, 0, 0), 0.25)
        cr.set_source_rgba(*colour, alpha)
        cr.fill()
    cr.set_source_rgb(*WHITE)
    cr.set_line_width(1.6)
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    if glyph == "min":
        cr.move_to(7.5, 12.5)
        cr.line_to(17.5, 12.5)
    else:
        cr.move_to(8, 7)
        cr.line_to(17, 16)
        cr.move_to(17, 7)
        cr.line_to(8, 16)
    cr.stroke()
    save(surface, name)


def draw_pause_button(name, glyph, state):
    """The progress page's pause and resume buttons (22 x 22), over the art like the title
    bar's: a white ring, filled with the sky colour when hot and the brand colour when pushed,
    around two bars (pause) or a triangle (resume)."""
    surface, cr = new_image(22, 22)
    cr.arc(11, 11, 10, 0, 2 * math.pi)
    if state > 0:
        cr.set_source_rgb(*(SKY if state == 1 else BRAND))
        cr.fill_preserve()
    cr.set_source_rgba(*rgba(WHITE, 0.9))
    cr.set_line_width(1.2)
    cr.stroke()
    cr.set_source_rgb(*WHITE)
    if glyph == "pause":
        for left in (7.5, 12.1):
            rounded_rect(cr, left, 6.5, 2.4, 9, 0.8)
            cr.fill()
    else:
        cr.move_to(8.6, 6.3)
        cr.line_to(15.8, 11)
        cr.line_to(8.6, 15.7)
        cr.close_path()
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        cr.set_line_width(1.2)
        cr.fill_preserve()
        cr.stroke()
    save(surface, name)


def draw_plate_button(name, width, height, radius, top, bottom, label=None, size=0, shine=True):
    """A raised plate with a soft top highlight; label drawn in white when given."""
    surface, cr = new_image(width, height)
    rounded_rect(cr, 0.5, 0.5, width - 1, height - 1, radius)
    cr.set_source(vertical_gradient(0, height, rgba(top), rgba(bottom)))
    cr.fill_preserve()
    cr.set_source_rgba(*mix(bottom, (0, 0, 0), 0.2), 1)
    cr.set_line_width(1)
    cr.stroke()
    if shine:
        rounded_rect(cr, 2, 1.5, width - 4, height / 2 - 1, max(radius - 1, 1))
        cr.set_source(vertical_gradient(0, height / 2, (1, 1, 1, 0.35), (1, 1, 1, 0.05)))
        cr.fill()
    if label:
        text_centred(cr, label, width / 2, height / 2 + 0.5, size, rgba(WHITE), bold=True)
    save(surface, name)


def draw_install_buttons():
    states = (("install_btn_nor.png", ACCENT, ACCENT_DARK),
              ("install_btn_hover.png", mix(ACCENT, WHITE, 0.2), ACCENT),
              ("install_btn_push.png", ACCENT_DARK, mix(ACCENT_DARK, (0, 0, 0), 0.2)))
    for name, top, bottom in states:
        draw_plate_button(name, 180, 45, 6, top, bottom, "立即安装", 19,
                          shine=name != "install_btn_push.png")


def draw_public_buttons():
    states = (("btn_public_0.png", SKY, BRAND),
              ("btn_public_1.png", mix(SKY, WHITE, 0.2), SKY),
              ("btn_public_2.png", BRAND, mix(BRAND, (0, 0, 0), 0.2)))
    for name, top, bottom in states:
        draw_plate_button(name, 64, 26, 3, top, bottom)


def draw_select_buttons():
    for name, fill in (("select_dir_0.png", (0.96, 0.97, 0.98)),
                       ("select_dir_1.png", (0.88, 0.93, 0.99))):
        surface, cr = new_image(84, 29)
        rounded_rect(cr, 0.5, 0.5, 83, 28, 3)
        cr.set_source_rgb(*fill)
        cr.fill_preserve()
        cr.set_source_rgb(*SKY)
        cr.set_line_width(1)
        cr.stroke()
        text_centred(cr, "浏览...", 42, 14.5, 13, rgba(mix(SKY, BRAND, 0.5)))
        save(surface, name)


def draw_input():
    surface, cr = new_image(30, 29)
    rounded_rect(cr, 0.5, 0.5, 29, 28, 3)
    cr.set_source_rgb(*WHITE)
    cr.fill_preserve()
    cr.set_source_rgb(0.76, 0.79, 0.83)
    cr.set_line_width(1)
    cr.stroke()
    save(surface, "input.png")


def draw_checkboxes():
    for name, checked in (("btn_agreement_000.png", False), ("btn_agreement_002.png", True)):
        surface, cr = new_image(16, 16)
        rounded_rect(cr, 1.5, 1.5, 13, 13, 2.5)
        if checked:
            cr.set_source_rgb(*SKY)
            cr.fill()
            cr.move_to(4.5, 8.2)
            cr.line_to(7, 10.8)
            cr.line_to(11.8, 5.3)
            cr.set_source_rgb(*WHITE)
            cr.set_line_width(1.8)
            cr.set_line_cap(cairo.LINE_CAP_ROUND)
            cr.set_line_join(cairo.LINE_JOIN_ROUND)
            cr.stroke()
        else:
            cr.set_source_rgb(*WHITE)
            cr.fill_preserve()
            cr.set_source_rgb(0.6, 0.63, 0.68)
            cr.set_line_width(1)
            cr.stroke()
        save(surface, name)


def draw_chevrons():
    for name, down in (("icon_down.png", True), ("icon_up.png", False)):
        surface, cr = new_image(15, 15)
        cr.arc(7.5, 7.5, 6.5, 0, 2 * math.pi)
        cr.set_source_rgb(0.55, 0.58, 0.63)
        cr.set_line_width(1)
        cr.stroke()
        tip, base = (10, 6) if down else (5, 9)
        cr.move_to(4.5, base)
        cr.line_to(7.5, tip)
        cr.line_to(10.5, base)
        cr.set_line_width(1.5)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        cr.set_line_join(cairo.LINE_JOIN_ROUND)
        cr.stroke()
        save(surface, name)


def draw_progress():
    # The bubble: a pill with a short tail at the bottom; drawn 28 wide with 6-pixel corners.
    surface, cr = new_image(28, 23)
    rounded_rect(cr, 0, 0, 28, 19, 6)
    cr.move_to(10, 18.5)
    cr.line_to(14, 23)
    cr.line_to(18, 18.5)
    cr.close_path()
    cr.set_source(vertical_gradient(0, 23, rgba(mix(ACCENT, WHITE, 0.1)), rgba(ACCENT_DARK)))
    cr.fill()
    save(surface, "progress.png")

    surface, cr = new_image(8, 4)
    cr.move_to(0, 0)
    cr.line_to(8, 0)
    cr.line_to(4, 4)
    cr.close_path()
    cr.set_source_rgb(*ACCENT_DARK)
    cr.fill()
    save(surface, "progress_pos.png")

    # The bar pictures are 470 x 16 and the code draws rows 10..16: the track or the fill.
    for name, left, right in (("progress_fore.png", ACCENT, SKY),
                              ("progress_bk.png", (0.88, 0.9, 0.93), (0.88, 0.9, 0.93))):
        surface, cr = new_image(470, 16)
        fill = cairo.LinearGradient(0, 0, 470, 0)
        fill.add_color_stop_rgb(0, *left)
        fill.add_color_stop_rgb(1, *right)
        cr.rectangle(0, 10, 470, 6)
        cr.set_source(fill)
        cr.fill()
        cr.rectangle(0, 10, 470, 2)
        cr.set_source_rgba(1, 1, 1, 0.25)
        cr.fill()
        save(surface, name)


def draw_shadow():
    # A nine-patch of a soft shadow: borders 5,4,5,6 (left, top, right, bottom) around a hole.
    width, height = 30, 30
    surface, cr = new_image(width, height)
    for step in range(6, 0, -1):
        rounded_rect(cr, 5 - step * 0.8, 4 - step * 0.6, width - 10 + step * 1.6,
                     height - 10 + step * 1.6, 2 + step)
        cr.set_source_rgba(0, 0, 0, 0.05)
        cr.fill()
    cr.set_operator(cairo.OPERATOR_CLEAR)
    cr.rectangle(5, 4, width - 10, height - 10)
    cr.fill()
    save(surface, "shadow.png")


def draw_tip_icon():
    surface, cr = new_image(22, 22)
    cr.arc(11, 11, 10, 0, 2 * math.pi)
    cr.set_source(vertical_gradient(0, 22, rgba(SKY), rgba(BRAND)))
    cr.fill()
    cr.set_source_rgb(*WHITE)
    cr.rectangle(10, 5, 2, 8)
    cr.fill()
    cr.arc(11, 16, 1.3, 0, 2 * math.pi)
    cr.fill()
    save(surface, "common_tip_icon.png")


def draw_icons():
    """The emblem alone, filling a square with a pixel of air at the small sizes."""
    os.makedirs(ICON_DIR, exist_ok=True)
    for size in ICON_SIZES:
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
        cr = cairo.Context(surface)
        cr.set_antialias(cairo.ANTIALIAS_BEST)
        emblem(cr, size / 2, size / 2, size / 2 - max(1, size / 32))
        surface.write_to_png(os.path.join(ICON_DIR, f"{size}x{size}.png"))


def draw_skin():
    draw_logo()
    draw_background(540, 313, "bg1.png")
    draw_advert("ad00.png", "Norvo 游戏平台", "好友、存档与更新，一个平台全搞定", SKY)
    draw_advert("01.png", "新游首发", "每周精选，抢先体验", ACCENT)
    draw_advert("02.png", "云端存档", "换一台电脑，进度依旧", (0.5, 0.3, 0.9))
    draw_glyph_button("btn_min000.png", "min", 0, SKY)
    draw_glyph_button("btn_min001.png", "min", 1, SKY)
    draw_glyph_button("btn_min002.png", "min", 2, SKY)
    draw_glyph_button("btn_close000.png", "close", 0, (0.9, 0.22, 0.2))
    draw_glyph_button("btn_close001.png", "close", 1, (0.9, 0.22, 0.2))
    draw_glyph_button("btn_close002.png", "close", 2, (0.9, 0.22, 0.2))
    for glyph in ("pause", "resume"):
        for state in range(3):
            draw_pause_button(f"btn_{glyph}00{state}.png", glyph, state)
    draw_install_buttons()
    draw_public_buttons()
    draw_select_buttons()
    draw_input()
    draw_checkboxes()
    draw_chevrons()
    draw_progress()
    draw_shadow()
    draw_tip_icon()


def main():
    global SCALE
    os.makedirs(OUT_DIR, exist_ok=True)
    for SCALE in (1, 2):
        draw_skin()
    draw_icons()
    return 0


if __name__ == "__main__":
    sys.exit(main())
