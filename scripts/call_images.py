"""The call screens' images, drawn for scripts/make-bundle-images.

images(kit) gives {file name: rows of RGBA pixels}; kit holds the drawing
helpers of make-bundle-images. Names and sizes are the ones the call
screens use: the footers' red, green and grey buttons (stretched with a
left cap of 12), the control sets' white glyphs (microphone off, speaker,
pause, keypad grid, camera flip) and the look of a selected control, the
keypad's keys, the call-kind icons of the in-call header and the swipe
menu's buttons and background, the calls tab's images (with and without
phone calls) and the white phone glyph of the call history's rows.
"""

import math

CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 255)
RED = ((236, 96, 90, 255), (176, 22, 24, 255), (120, 10, 12, 255))
RED_PRESSED = ((186, 50, 46, 255), (126, 12, 14, 255), (90, 6, 8, 255))
GREEN = ((110, 206, 100, 255), (30, 140, 40, 255), (20, 96, 26, 255))
GREEN_PRESSED = ((70, 160, 62, 255), (18, 100, 26, 255), (12, 70, 18, 255))
GREY = ((170, 172, 180, 255), (90, 92, 100, 255), (60, 62, 68, 255))
GREY_PRESSED = ((120, 122, 130, 255), (60, 62, 70, 255), (40, 42, 48, 255))


def ring(cx, cy, r, width, a0=0.0, a1=360.0):
    """A ring between the angles a0 and a1 (degrees, clockwise from east)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return a0 <= a <= a1 if a0 <= a1 else (a >= a0 or a <= a1)
    return inside


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def triangle(p0, p1, p2):
    def side(a, b, x, y):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])

    def inside(x, y):
        s0, s1, s2 = side(p0, p1, x, y), side(p1, p2, x, y), side(p2, p0, x, y)
        return (s0 >= 0 and s1 >= 0 and s2 >= 0) or (s0 <= 0 and s1 <= 0 and s2 <= 0)
    return inside


def glyph(kit, size, shapes, colour=WHITE):
    """Shapes of the unit square, drawn in `colour` at size x size."""
    def at(x, y):
        u, v = x / size, y / size
        return colour if any(s(u, v) for s in shapes) else CLEAR
    return kit.paint(size, size, at)


def round_rect(kit, x0, y0, x1, y1, r):
    return lambda x, y: kit.inside_round_rect(x, y, x0, y0, x1, y1, r)


def microphone(kit):
    return [round_rect(kit, 0.40, 0.14, 0.60, 0.56, 0.10),
            ring(0.5, 0.42, 0.20, 0.05, 0, 180), kit.segment(0.5, 0.62, 0.5, 0.78, 0.05),
            kit.segment(0.36, 0.80, 0.64, 0.80, 0.06)]


def camera(kit):
    return [round_rect(kit, 0.12, 0.30, 0.66, 0.74, 0.06),
            triangle((0.66, 0.52), (0.90, 0.32), (0.90, 0.72))]


def glyphs(kit):
    mic_off = microphone(kit) + [kit.segment(0.22, 0.18, 0.80, 0.86, 0.06)]
    speaker = [box(0.16, 0.40, 0.30, 0.60), triangle((0.28, 0.50), (0.50, 0.22), (0.50, 0.78)),
               box(0.28, 0.40, 0.50, 0.60), ring(0.50, 0.50, 0.16, 0.05, 300, 60),
               ring(0.50, 0.50, 0.28, 0.05, 305, 55)]
    pause = [box(0.32, 0.24, 0.44, 0.76), box(0.56, 0.24, 0.68, 0.76)]
    grid = [kit.disc(0.30 + 0.2 * c, 0.20 + 0.2 * r, 0.065) for r in range(4) for c in range(3)]
    flip = [round_rect(kit, 0.14, 0.32, 0.86, 0.78, 0.07), box(0.36, 0.24, 0.64, 0.34)]
    lens = ring(0.5, 0.55, 0.13, 0.05)
    arrows = [ring(0.5, 0.55, 0.25, 0.04, 200, 250), ring(0.5, 0.55, 0.25, 0.04, 20, 70)]

    def flip_at(x, y):
        body = any(s(x, y) for s in flip)
        return (body and not lens(x, y)) or (not body and any(a(x, y) for a in arrows))
    return {
        "icn_dialog_glyph_mic_off.png": glyph(kit, 40, mic_off),
        "icn_dialog_glyph_speaker.png": glyph(kit, 40, speaker),
        "icn_dialog_glyph_pause.png": glyph(kit, 40, pause),
        "icn_dialog_glyph_grid.png": glyph(kit, 40, grid),
        "icn_dialog_glyph_flip_camera.png": glyph(kit, 40, [flip_at]),
    }


def swipe_menu(kit):
    photo = [round_rect(kit, 0.12, 0.22, 0.88, 0.78, 0.06)]
    mountain = triangle((0.2, 0.72), (0.45, 0.42), (0.7, 0.72))
    sun = kit.disc(0.68, 0.38, 0.08)

    def photo_at(x, y):
        inner = kit.inside_round_rect(x, y, 0.17, 0.27, 0.83, 0.73, 0.04)
        return photo[0](x, y) and (not inner or mountain(x, y) or sun(x, y))
    bubble = [round_rect(kit, 0.12, 0.20, 0.88, 0.66, 0.14),
              triangle((0.30, 0.60), (0.46, 0.60), (0.26, 0.84))]
    sms_dots = [kit.disc(0.34 + 0.16 * i, 0.43, 0.045) for i in range(3)]

    def sms_at(x, y):
        return any(s(x, y) for s in bubble) and not any(d(x, y) for d in sms_dots)

    def background(x, y):
        return kit.mix((70, 72, 80, 255), (30, 31, 36, 255), y / 48)
    return {
        "swipe_menu_mic.png": glyph(kit, 20, microphone(kit)),
        "swipe_menu_camera.png": glyph(kit, 20, camera(kit)),
        "swipe_menu_photo.png": glyph(kit, 20, [photo_at]),
        "swipe_menu_sms.png": glyph(kit, 20, [sms_at]),
        "swipe_menu_background.png": kit.paint(8, 48, background, samples=1),
    }


def handset(kit):
    """A telephone handset: an arc over the top with the ear and mouth pieces."""
    return [ring(0.5, 0.56, 0.32, 0.12, 195, 345),
            kit.disc(0.20, 0.58, 0.12), kit.disc(0.80, 0.58, 0.12)]


def clock(kit):
    """A clock face at ten past, for the tab of the call history alone."""
    return [ring(0.5, 0.5, 0.36, 0.09), kit.segment(0.5, 0.5, 0.5, 0.26, 0.06),
            kit.segment(0.5, 0.5, 0.68, 0.5, 0.06)]


def calls_tab(kit):
    grey = (150, 150, 150, 255)
    return {
        "toolbar_call.png": glyph(kit, 30, handset(kit), grey),
        "calls-default.png": glyph(kit, 30, clock(kit), grey),
        "icn_list_phone.png": glyph(kit, 21, handset(kit)),
    }


def keypad_key(kit, top, bottom):
    def at(x, y):
        if y < 1 or x < 1:
            return (90, 92, 100, 255)
        return kit.mix(top, bottom, y / 65)
    return kit.paint(24, 65, at, samples=1)


def selected(kit):
    def at(x, y):
        if not kit.inside_round_rect(x, y, 1, 1, 31, 31, 6):
            return CLEAR
        return kit.mix((120, 170, 255, 150), (60, 110, 220, 150), y / 32)
    return kit.paint(32, 32, at)


def images(kit):
    out = {}
    for name, normal, pressed in (("red", RED, RED_PRESSED), ("green", GREEN, GREEN_PRESSED),
                                  ("grey", GREY, GREY_PRESSED)):
        out["button_%s_default.png" % name] = kit.round_button(27, 43, *normal, 8, gloss=True)
        out["button_%s_press.png" % name] = kit.round_button(27, 43, *pressed, 8, gloss=True)
    out.update(glyphs(kit))
    out.update(swipe_menu(kit))
    out.update(calls_tab(kit))
    out["keypad_key.png"] = keypad_key(kit, (66, 68, 76, 255), (34, 35, 40, 255))
    out["keypad_key_press.png"] = keypad_key(kit, (70, 120, 220, 255), (30, 70, 170, 255))
    out["call_control_selected.png"] = selected(kit)
    return out
