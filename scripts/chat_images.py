"""The chat screens' images, drawn for scripts/make-bundle-images.

images(kit) gives {file name: rows of RGBA pixels}; kit holds the drawing
helpers of make-bundle-images (paint, mix, inside_round_rect, segment,
letter). Names, sizes and stretch caps are the ones the chat screens use:
bubbles (own, the other party's, the status bubble's mask, the failure
mask and stripes), the display-image placard and default image, the
failure buttons, the link and disclosure arrows, the timestamp markers'
network marks, the actions bar's buttons, the input bar's background and
buttons, the text-message counter's backgrounds, and the notification
bar's background and badge; and for the conversation screen, the chats
list and the insert keyboard: the conversation background, the contact
options button, the keyboard's and content well's backgrounds, the page
chooser's backgrounds (one per chosen page, portrait and landscape), the
default site icon, the media page's camera and library glyphs, the
text-message display image and the chats tab's image.
"""

import math

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)


def bubble(kit, w, h, tail_left, fill_top, fill_bottom, border, radius=9, tail=5):
    """A rounded bubble with a small tail pointing sideways near the top."""
    x0, x1 = (tail, w) if tail_left else (0, w - tail)

    def in_tail(x, y):
        ty = 14.0
        if tail_left:
            return x0 - tail <= x <= x0 + 1 and abs(y - ty) <= (x - (x0 - tail)) * 0.9
        return x1 - 1 <= x <= x1 + tail and abs(y - ty) <= ((x1 + tail) - x) * 0.9

    def at(x, y):
        inner = kit.inside_round_rect(x, y, x0 + 1, 1, x1 - 1, h - 1, radius - 1)
        outer = kit.inside_round_rect(x, y, x0, 0, x1, h, radius)
        t = in_tail(x, y)
        if not outer and not t:
            return CLEAR
        if inner or (t and not kit.inside_round_rect(x, y, x0, 0, x1, h, radius) and
                     abs(y - 14.0) < ((x - (x0 - tail)) if tail_left else ((x1 + tail) - x)) * 0.9 - 1):
            return kit.mix(fill_top, fill_bottom, y / h)
        return border
    return kit.paint(w, h, at)


def solid(colour):
    return (colour[0], colour[1], colour[2], 255)


def disc_with(kit, size, colour, marks, ring=None):
    """A disc of `colour` with white strokes (functions of the unit square)."""
    def at(x, y):
        u, v = x / size, y / size
        d = math.hypot(u - 0.5, v - 0.5)
        if d > 0.47:
            return CLEAR
        if ring and d > 0.40:
            return ring
        if any(m(u, v) for m in marks):
            return WHITE
        return kit.mix(colour, tuple(max(0, c - 40) for c in colour[:3]) + (255,), v)
    return kit.paint(size, size, at)


def chevron_strokes(kit, cx, cy, s, w):
    return [kit.segment(cx - s / 2, cy - s, cx + s / 2, cy, w),
            kit.segment(cx - s / 2, cy + s, cx + s / 2, cy, w)]


def stripes(kit):
    def at(x, y):
        return (220, 120, 120, 150) if int(x + y) % 8 < 4 else (255, 200, 200, 90)
    return kit.paint(16, 16, at, samples=2)


def placard(kit):
    def at(x, y):
        if not kit.inside_round_rect(x, y, 0, 0, 44, 44, 8):
            return CLEAR
        if not kit.inside_round_rect(x, y, 1, 1, 43, 43, 7):
            return (150, 160, 178, 255)
        return kit.mix((252, 252, 253, 255), (222, 226, 233, 255), y / 44)
    return kit.paint(44, 44, at)


def default_display_image(kit):
    def at(x, y):
        u, v = x / 36, y / 36
        head = math.hypot(u - 0.5, v - 0.38) <= 0.19
        body = ((u - 0.5) / 0.36) ** 2 + ((v - 1.02) / 0.42) ** 2 <= 1
        if head or body:
            return kit.mix((250, 250, 252, 255), (214, 218, 226, 255), v)
        return kit.mix((160, 172, 190, 255), (118, 130, 150, 255), v)
    return kit.paint(36, 36, at)


def input_background(kit):
    w, h = 93, 41

    # The field's corners lie wholly in the caps (left cap 46, top cap 20),
    # so that only its straight edges stretch: it runs from 38 to the
    # width less 38 once drawn.
    def at(x, y):
        if kit.inside_round_rect(x, y, 38, 6, 55, h - 6, 8):
            if not kit.inside_round_rect(x, y, 39, 7, 54, h - 7, 7):
                return (120, 128, 140, 255)
            return WHITE
        base = kit.mix((214, 220, 229, 255), (176, 186, 200, 255), y / h)
        return (120, 130, 146, 255) if y < 1 else base
    return kit.paint(w, h, at)


def keyboard_glyph(kit):
    def at(x, y):
        if not kit.inside_round_rect(x, y, 1, 6, 25, 21, 3):
            return CLEAR
        if not kit.inside_round_rect(x, y, 2, 7, 24, 20, 2):
            return (70, 78, 94, 255)
        gx, gy = (x - 3) % 4, (y - 8) % 4
        if y > 16.5 and 7 < x < 19:
            return (70, 78, 94, 255) if y < 19 else (238, 240, 244, 255)
        return (70, 78, 94, 255) if gx < 2.5 and gy < 2.5 and y < 16 else (238, 240, 244, 255)
    return kit.paint(26, 26, at)


def network_button(kit, colour, glyph_strokes, swapped):
    size = 30
    marks = glyph_strokes
    if swapped:
        # Two small arrows under the disc: the selector switches.
        pass

    def at(x, y):
        u, v = x / size, y / size
        if swapped and v > 0.82:
            left = kit.segment(0.2, 0.9, 0.44, 0.9, 0.06)(u, v) or kit.segment(0.2, 0.9, 0.27, 0.85, 0.06)(u, v)
            right = kit.segment(0.56, 0.9, 0.8, 0.9, 0.06)(u, v) or kit.segment(0.8, 0.9, 0.73, 0.95, 0.06)(u, v)
            return WHITE if left or right else CLEAR
        sv = v / 0.82 if swapped else v
        su = 0.5 + (u - 0.5) / 0.82 if swapped else u
        d = math.hypot(su - 0.5, sv - 0.5)
        if d > 0.47:
            return CLEAR
        if d > 0.41:
            return (255, 255, 255, 200)
        if any(m(su, sv) for m in marks):
            return WHITE
        return kit.mix(colour, tuple(max(0, c - 50) for c in colour[:3]) + (255,), sv)
    return kit.paint(size, size, at)


def speech_lines(kit):
    return [kit.segment(0.3, 0.4, 0.7, 0.4, 0.08), kit.segment(0.3, 0.56, 0.62, 0.56, 0.08),
            kit.segment(0.36, 0.66, 0.3, 0.76, 0.08)]


def timestamp_mark(kit, colour, sms):
    w, h = 16, 13

    def at(x, y):
        u, v = x / w, y / h
        body = kit.inside_round_rect(x, y, 1, 1, 15, 10, 3)
        tail = (2.5 <= x <= 6.5 and 9 <= y <= 12.5 - (x - 2.5) * 0.8)
        if not body and not tail:
            return CLEAR
        if sms and body and (abs(v - 0.38) < 0.07 or abs(v - 0.58) < 0.07) and 0.25 < u < 0.75:
            return WHITE
        if not sms and body and abs(v - 0.45) < 0.1 and any(abs(u - c) < 0.06 for c in (0.32, 0.5, 0.68)):
            return WHITE
        return colour
    return kit.paint(w, h, at)


def pill(kit, w, h, top, bottom, border):
    r = h / 2

    def at(x, y):
        if not kit.inside_round_rect(x, y, 0, 0, w, h, r):
            return CLEAR
        if border and not kit.inside_round_rect(x, y, 1.5, 1.5, w - 1.5, h - 1.5, r - 1.5):
            return border
        return kit.mix(top, bottom, y / h)
    return kit.paint(w, h, at)


def images(kit):
    mine_top, mine_bottom = (222, 238, 255, 255), (190, 214, 246, 255)
    yours_top, yours_bottom = (255, 255, 255, 255), (232, 234, 238, 255)
    black = (0, 0, 0, 255)
    out = {
        "bubble_flat_mine.png": bubble(kit, 30, 36, False, mine_top, mine_bottom, (128, 156, 196, 255)),
        "bubble_flat_yours.png": bubble(kit, 30, 36, True, yours_top, yours_bottom, (156, 160, 172, 255)),
        "bubble_flat_mine_mask.png": bubble(kit, 40, 36, False, black, black, black),
        "bubble_flat_statusmask.png": bubble(kit, 40, 36, True, black, black, black),
        "failed_stripedback.png": stripes(kit),
        "bubble_flat_icon.png": placard(kit),
        "default_display_image.png": default_display_image(kit),
        "failed_resend.png": kit.round_button(114, 24, (110, 190, 96, 255), (52, 128, 44, 255), (36, 90, 30, 255), 6),
        "failed_delete.png": kit.round_button(114, 24, (226, 96, 90, 255), (168, 36, 32, 255), (120, 24, 20, 255), 6),
        "bubble_flat_status_linkarrow.png": kit.paint(9, 13, lambda x, y: (36, 76, 132, 255) if any(
            s(x / 9, y / 13) for s in chevron_strokes(kit, 0.5, 0.5, 0.4, 0.22)) else CLEAR),
        "detail_disclosure_indicator.png": disc_with(kit, 23, (60, 120, 220, 255),
                                                     chevron_strokes(kit, 0.52, 0.5, 0.2, 0.12),
                                                     ring=WHITE),
        "timestamp_indicator_SMS.png": timestamp_mark(kit, (60, 160, 80, 255), True),
        "timestamp_indicator_IM.png": timestamp_mark(kit, (96, 60, 170, 255), False),
        "smoothbutton_background.png": kit.round_button(25, 42, (255, 255, 255, 255), (220, 225, 233, 255),
                                              (140, 150, 168, 255), 9),
        "smoothbutton_pressed.png": kit.round_button(25, 42, (196, 206, 222, 255), (160, 172, 192, 255),
                                           (110, 120, 140, 255), 9),
        "input_bg.png": input_background(kit),
        "chat_bar_insert.png": disc_with(kit, 26, (250, 196, 40, 255), [
            lambda u, v: math.hypot(u - 0.36, v - 0.4) < 0.06,
            lambda u, v: math.hypot(u - 0.64, v - 0.4) < 0.06,
            lambda u, v: 0.18 < math.hypot(u - 0.5, v - 0.48) < 0.25 and v > 0.56]),
        "chat_bar_keyboard.png": keyboard_glyph(kit),
        "chat_bar_zim.png": network_button(kit, (128, 40, 160, 255), kit.letter("Z"), False),
        "chat_bar_zim_swapped.png": network_button(kit, (128, 40, 160, 255), kit.letter("Z"), True),
        "chat_bar_sms.png": network_button(kit, (60, 170, 80, 255), speech_lines(kit), False),
        "chat_bar_sms_swapped.png": network_button(kit, (60, 170, 80, 255), speech_lines(kit), True),
        "sms-char-count.png": pill(kit, 16, 13, (100, 196, 90, 255), (50, 140, 44, 255), None),
        "sms_char_count-yellow.png": pill(kit, 16, 13, (250, 210, 60, 255), (214, 160, 20, 255), None),
        "sms_char_count-red.png": pill(kit, 16, 13, (236, 80, 70, 255), (176, 30, 24, 255), None),
        "message_notification_bg.png": kit.paint(3, 30, lambda x, y: kit.mix(
            (60, 72, 92, 235), (30, 38, 52, 235), y / 30), samples=1),
        "message_notification_bg_landscape.png": kit.paint(3, 25, lambda x, y: kit.mix(
            (60, 72, 92, 235), (30, 38, 52, 235), y / 25), samples=1),
        "alert_badge.png": pill(kit, 21, 20, (240, 90, 80, 255), (190, 24, 20, 255), WHITE),
    }
    out.update(screen_images(kit))
    return out


def chooser(kit, w, h, chosen, landscape):
    """The page chooser: three segments, the chosen one lit."""
    dark = ((86, 92, 104, 255), (52, 56, 66, 255))
    lit = ((120, 160, 226, 255), (54, 96, 180, 255))

    def at(x, y):
        if not kit.inside_round_rect(x, y, 0, 0, w, h, 6):
            return CLEAR
        along, across = (y, x) if landscape else (x, y)
        length = h if landscape else w
        part = min(2, int(along * 3 / length))
        if abs(along - round(along * 3 / length) * length / 3) < 0.6 and 0 < along < length - 1:
            return (30, 32, 38, 255)
        top, bottom = lit if part == chosen else dark
        return kit.mix(top, bottom, across / (w if landscape else h))
    return kit.paint(w, h, at, samples=2)


def camera_glyph(kit):
    def at(x, y):
        u, v = x / 40, y / 40
        lens = math.hypot(u - 0.5, v - 0.56)
        if 0.12 < lens < 0.2:
            return WHITE
        if kit.inside_round_rect(u, v, 0.1, 0.3, 0.9, 0.82, 0.08) and lens > 0.2:
            return (230, 232, 238, 255) if lens < 0.24 else (200, 204, 214, 255)
        if kit.inside_round_rect(u, v, 0.36, 0.2, 0.64, 0.34, 0.04):
            return (200, 204, 214, 255)
        return CLEAR
    return kit.paint(40, 40, at)


def library_glyph(kit):
    def at(x, y):
        u, v = x / 40, y / 40
        for i, shade in enumerate(((150, 156, 170, 255), (190, 194, 206, 255), (236, 238, 244, 255))):
            d = (2 - i) * 0.06
            if kit.inside_round_rect(u, v, 0.14 + d, 0.22 - d, 0.78 + d, 0.74 - d, 0.04):
                if i == 2 and v > 0.5 and abs(u - 0.46) < (v - 0.5) * 1.2:
                    return (90, 150, 90, 255)
                return shade
        return CLEAR
    return kit.paint(40, 40, at)


def speech_bubble(u, v):
    body = ((u - 0.5) / 0.42) ** 2 + ((v - 0.45) / 0.32) ** 2 <= 1
    tail = 0.62 < v < 0.9 and 0.22 < u < 0.42 and (u - 0.22) > (v - 0.62) * 0.6
    return body or tail


def screen_images(kit):
    globe_blue = (70, 130, 200, 255)
    return {
        "chat_bg.png": kit.paint(32, 32, lambda x, y: kit.mix(
            (226, 232, 240, 255), (204, 212, 224, 255), y / 32), samples=1),
        "contact_options_icon.png": disc_with(kit, 30, (98, 110, 132, 255), [
            kit.segment(0.32, 0.36, 0.68, 0.36, 0.08), kit.segment(0.32, 0.5, 0.68, 0.5, 0.08),
            kit.segment(0.32, 0.64, 0.68, 0.64, 0.08)]),
        "keyboard_bg.png": kit.paint(40, 216, lambda x, y: kit.mix(
            (112, 118, 130, 255), (70, 74, 84, 255), y / 216), samples=1),
        "contentwell_bg_landscape.png": kit.paint(30, 80, lambda x, y: (
            (40, 42, 50, 200) if kit.inside_round_rect(x, y, 0, 0, 30, 80, 8) else CLEAR)),
        "chat_subnav_emoticons.png": chooser(kit, 306, 30, 0, False),
        "chat_subnav_urls.png": chooser(kit, 306, 30, 1, False),
        "chat_subnav_photos.png": chooser(kit, 306, 30, 2, False),
        "chat_subnav_emoticons_landscape.png": chooser(kit, 118, 161, 0, True),
        "chat_subnav_urls_landscape.png": chooser(kit, 118, 161, 1, True),
        "chat_subnav_photos_landscape.png": chooser(kit, 118, 161, 2, True),
        "favicon_default.png": disc_with(kit, 16, globe_blue, [
            kit.segment(0.1, 0.5, 0.9, 0.5, 0.08), kit.segment(0.5, 0.1, 0.5, 0.9, 0.08)]),
        "insert_photo_camera.png": camera_glyph(kit),
        "insert_photo_library.png": library_glyph(kit),
        "sms_display_image.png": kit.paint(36, 36, lambda x, y: (
            WHITE if speech_bubble(x / 36, y / 36) else
            kit.mix((110, 196, 110, 255), (52, 140, 60, 255), y / 36))),
        "messages-default.png": kit.paint(30, 30, lambda x, y: (
            (150, 150, 150, 255) if speech_bubble(x / 30, y / 30) else CLEAR)),
    }
