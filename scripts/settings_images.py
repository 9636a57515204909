"""The settings screens' images, drawn for scripts/make-bundle-images.

images(kit) gives {file name: rows of RGBA pixels}; kit holds the drawing
helpers of make-bundle-images (paint, mix, inside_round_rect, segment, arc,
disc). Names, sizes and stretch caps are the ones the settings screens use:
the sign-in screen's background, launch picture, logo and its title, the
input backdrop, the sign-in, new-ID and checkbox images; the availability
bar in its plain and status looks; the display-image chooser's top row,
check mark and photo options; the settings tab's image, the My Details
row's image button, and the footer's grey button.
"""

import math

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
PURPLE_TOP = (120, 84, 170, 255)
PURPLE_BOTTOM = (58, 22, 112, 255)
PURPLE = (96, 44, 150, 255)
BLUE_TOP, BLUE_BOTTOM, BLUE_EDGE = (110, 160, 235, 255), (40, 96, 210, 255), (30, 70, 160, 255)


def pill(kit, w, h, top, bottom, border, radius):
    return kit.round_button(w, h, top, bottom, border, radius, gloss=True)


# Strokes of the capitals the title uses, in a box 0..1 wide, 0..1 high.
GLYPHS = {
    "Z": [(0, 0, 1, 0), (1, 0, 0, 1), (0, 1, 1, 1)],
    "E": [(0, 0, 0, 1), (0, 0, 1, 0), (0, 0.5, 0.8, 0.5), (0, 1, 1, 1)],
    "L": [(0, 0, 0, 1), (0, 1, 1, 1)],
    "V": [(0, 0, 0.5, 1), (0.5, 1, 1, 0)],
    "M": [(0, 1, 0, 0), (0, 0, 0.5, 0.6), (0.5, 0.6, 1, 0), (1, 0, 1, 1)],
    "N": [(0, 1, 0, 0), (0, 0, 1, 1), (1, 1, 1, 0)],
    "S": [(1, 0, 0, 0), (0, 0, 0, 0.5), (0, 0.5, 1, 0.5), (1, 0.5, 1, 1), (1, 1, 0, 1)],
    "G": [(1, 0, 0, 0), (0, 0, 0, 1), (0, 1, 1, 1), (1, 1, 1, 0.55), (1, 0.55, 0.55, 0.55)],
    "R": [(0, 1, 0, 0), (0, 0, 1, 0), (1, 0, 1, 0.5), (1, 0.5, 0, 0.5), (0.3, 0.5, 1, 1)],
    "O": [(0, 0, 1, 0), (1, 0, 1, 1), (1, 1, 0, 1), (0, 1, 0, 0)],
    "!": [(0.5, 0, 0.5, 0.65), (0.5, 0.92, 0.5, 0.95)],
}


def wordmark(kit, text, w, h, colour, shadow):
    """The text in stroked capitals, centred in w x h, with a shadow below."""
    glyph_w, glyph_h, gap, space = h * 0.38, h * 0.6, h * 0.16, h * 0.35
    advance = [space if ch == " " else (glyph_w * (0.3 if ch == "!" else 1) + gap) for ch in text]
    x = (w - (sum(advance) - gap)) / 2
    y = (h - glyph_h) / 2
    strokes = []
    for ch, step in zip(text, advance):
        wide = glyph_w * (0.3 if ch == "!" else 1)
        for x0, y0, x1, y1 in GLYPHS.get(ch, []):
            strokes.append(kit.segment(x + x0 * wide, y + y0 * glyph_h, x + x1 * wide,
                                       y + y1 * glyph_h, h * 0.11))
        x += step

    def on(x, y):
        return any(s(x, y) for s in strokes)

    def at(x, y):
        if on(x, y):
            return colour
        if on(x, y - 1):
            return shadow
        return CLEAR
    return kit.paint(w, h, at, samples=2)


def background(kit, w, h):
    def at(x, y):
        c = kit.mix(PURPLE_TOP, PURPLE_BOTTOM, y / h)
        glow = max(0.0, 1 - math.hypot(x - w / 2, y - h * 0.3) / (w * 0.8))
        return kit.mix(c, (170, 140, 220, 255), glow * 0.6)
    return kit.paint(w, h, at, samples=1)


def logo(kit):
    """A white speech bubble with the purple Z! mark."""
    w, h = 192, 153
    z = [kit.segment(52, 34, 112, 34, 13), kit.segment(112, 34, 52, 94, 13),
         kit.segment(52, 94, 112, 94, 13)]
    bang = [kit.segment(136, 30, 136, 74, 13), kit.disc(136, 94, 8)]

    def bubble(x, y, grow):
        if kit.inside_round_rect(x, y, 6 - grow, 6 - grow, 186 + grow, 122 + grow, 34 + grow):
            return True
        # the tail, down to the left
        return 30 <= x <= 78 + grow and y >= 100 and y <= 146 + grow and \
            x - 30 <= (146 - y) * 1.1 + grow

    def at(x, y):
        if bubble(x, y, 0):
            if any(s(x, y) for s in z + bang):
                return PURPLE
            return kit.mix(WHITE, (226, 222, 240, 255), y / h)
        if bubble(x, y, 3):
            return (40, 10, 80, 90)
        return CLEAR
    return kit.paint(w, h, at, samples=2)


def launch_picture(kit, bg, mark, title):
    """The sign-in screen as it first shows: background, logo and title."""
    rows = [list(r) for r in bg]

    def over(src, ox, oy):
        for y, row in enumerate(src):
            for x, c in enumerate(row):
                if c[3]:
                    rows[oy + y][ox + x] = kit.mix(rows[oy + y][ox + x], c[:3] + (255,), c[3] / 255)
    over(mark, 59, 74)
    over(title, 25, 220)
    return rows


def input_backdrop(kit):
    w, h = 320, 103

    def at(x, y):
        if not kit.inside_round_rect(x, y, 9, 6, w - 9, h - 4, 10):
            return CLEAR
        if not kit.inside_round_rect(x, y, 10, 7, w - 10, h - 5, 9):
            return (150, 150, 160, 255)
        if 10 <= x <= w - 10 and 52 <= y < 53:
            return (190, 190, 198, 255)
        return WHITE
    return kit.paint(w, h, at)


def checkbox(kit, checked):
    size = 24

    def at(x, y):
        if not kit.inside_round_rect(x, y, 1, 1, size - 1, size - 1, 4):
            return CLEAR
        if not kit.inside_round_rect(x, y, 2, 2, size - 2, size - 2, 3):
            return (120, 120, 130, 255)
        if checked and (kit.segment(6, 12.5, 10.5, 17, 3)(x, y) or
                        kit.segment(10.5, 17, 18, 7, 3)(x, y)):
            return BLUE_BOTTOM
        return kit.mix(WHITE, (222, 224, 230, 255), y / size)
    return kit.paint(size, size, at)


def availability_bar(kit, status):
    """The bar under the navigation bar; left cap 50 keeps the icon's well."""
    w, h = 101, 37
    top, bottom = ((226, 236, 250, 255), (186, 206, 236, 255)) if status else \
        ((240, 240, 244, 255), (200, 202, 210, 255))

    def at(x, y):
        if y >= h - 1:
            return (120, 124, 136, 255)
        if y < 1:
            return WHITE
        if kit.inside_round_rect(x, y, 5, 1, 37, 33, 5) and \
                not kit.inside_round_rect(x, y, 6, 2, 36, 32, 4):
            return (150, 154, 166, 200)
        return kit.mix(top, bottom, y / h)
    return kit.paint(w, h, at)


def top_row(kit):
    w, h = 322, 96

    def at(x, y):
        if y >= h - 1:
            return (150, 154, 162, 255)
        return kit.mix((236, 238, 242, 255), (200, 204, 212, 255), y / h)
    return kit.paint(w, h, at, samples=1)


def checkmark(kit):
    size = 22

    def at(x, y):
        if not kit.disc(11, 11, 10.5)(x, y):
            return CLEAR
        if not kit.disc(11, 11, 9)(x, y):
            return WHITE
        if kit.segment(6, 11.5, 9.5, 15, 2.6)(x, y) or kit.segment(9.5, 15, 16, 7, 2.6)(x, y):
            return WHITE
        return kit.mix(BLUE_TOP, BLUE_BOTTOM, y / size)
    return kit.paint(size, size, at)


def camera(kit):
    size = 29
    body = (90, 94, 104, 255)

    def at(x, y):
        if kit.disc(14.5, 16, 5.5)(x, y):
            return WHITE if not kit.disc(14.5, 16, 3.5)(x, y) else body
        if kit.inside_round_rect(x, y, 3, 9, 26, 25, 3) or kit.inside_round_rect(x, y, 10, 6, 19, 11, 1.5):
            return body
        return CLEAR
    return kit.paint(size, size, at)


def photos(kit):
    size = 29
    frame, sky, hill = (90, 94, 104, 255), (190, 206, 228, 255), (110, 150, 96, 255)

    def at(x, y):
        if not kit.inside_round_rect(x, y, 3, 6, 26, 24, 2):
            return CLEAR
        if not kit.inside_round_rect(x, y, 5, 8, 24, 22, 1):
            return frame
        if kit.disc(19, 12, 2)(x, y):
            return (250, 210, 60, 255)
        if y >= 17 + 2.5 * math.cos(x / 3):
            return hill
        return sky
    return kit.paint(size, size, at)


def gear(kit):
    """The settings tab's image: a gear, in grey like the other tab images."""
    size = 30
    grey = (150, 150, 150, 255)

    def at(x, y):
        dx, dy = x - 15, y - 15
        r = math.hypot(dx, dy)
        a = math.atan2(dy, dx)
        teeth = 12 if math.cos(8 * a) > 0.2 else 10
        if r <= 4.5:
            return CLEAR
        return grey if r <= teeth else CLEAR
    return kit.paint(size, size, at)


def well_button(kit, pressed):
    """The My Details row's image button: a soft frame around the display image."""
    w, h = 84, 81
    top, bottom = ((250, 250, 252, 255), (214, 218, 226, 255)) if not pressed else \
        ((200, 206, 218, 255), (160, 168, 184, 255))

    def at(x, y):
        if not kit.inside_round_rect(x, y, 8, 8, w - 8, h - 7, 8):
            return CLEAR
        if not kit.inside_round_rect(x, y, 9, 9, w - 9, h - 8, 7):
            return (150, 154, 164, 255)
        return kit.mix(top, bottom, y / h)
    return kit.paint(w, h, at)


def images(kit):
    bg = background(kit, 320, 480)
    mark = logo(kit)
    title = wordmark(kit, "ZELVO! MESSENGER", 270, 30, WHITE, (30, 0, 60, 140))
    grey = ((250, 250, 252, 255), (206, 208, 214, 255), (140, 142, 150, 255))
    grey_pressed = ((190, 192, 200, 255), (150, 152, 162, 255), (110, 112, 120, 255))
    return {
        "sign_in_bg.png": bg,
        "Default.png": launch_picture(kit, bg, mark, title),
        "messengerlogo.png": mark,
        "zelvo_messenger_title.png": title,
        "sign_in_input.png": input_backdrop(kit),
        "sign_in_normal.png": pill(kit, 31, 48, BLUE_TOP, BLUE_BOTTOM, BLUE_EDGE, 10),
        "sign_in_pressed.png": pill(kit, 31, 48, (60, 110, 200, 255), (20, 60, 160, 255),
                                    (16, 44, 120, 255), 10),
        "create_id_normal.png": pill(kit, 31, 48, *grey, 10),
        "create_id_pressed.png": pill(kit, 31, 48, *grey_pressed, 10),
        "checkbox.png": checkbox(kit, False),
        "checkbox_selected.png": checkbox(kit, True),
        "availability_bar.png": availability_bar(kit, False),
        "availability_bar_status.png": availability_bar(kit, True),
        "display_image_top_row_bg.png": top_row(kit),
        "display_image_selected_checkmark.png": checkmark(kit),
        "options_take_photo_camera.png": camera(kit),
        "options_choose_photo.png": photos(kit),
        "options-default.png": gear(kit),
        "display_image_gradient_back.png": well_button(kit, False),
        "display_image_gradient_back_down.png": well_button(kit, True),
        "button_gray_light.png": pill(kit, 27, 43, *grey, 8),
        "button_gray_dark.png": pill(kit, 27, 43, *grey_pressed, 8),
    }
