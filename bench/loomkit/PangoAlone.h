#pragma once
// What the rich-text benchmarks compare the view with: bare Pango layouts
// in DejaVu Sans 14 at 72 dots per inch (points, as the view measures),
// from a font map and context of their own.

#include <pango/pangocairo.h>

#include <time.h>

struct PangoAlone {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = nullptr;
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 14");

    PangoAlone() {
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72.0);
        context = pango_font_map_create_context(map);
    }
    ~PangoAlone() {
        pango_font_description_free(font);
        g_object_unref(context);
        g_object_unref(map);
    }
    PangoAlone(const PangoAlone&) = delete;
    PangoAlone& operator=(const PangoAlone&) = delete;

    // A layout of `text` wrapped at `width` points (the caller unrefs it).
    PangoLayout* layout(const char* text, int length, double width) const {
        PangoLayout* l = pango_layout_new(context);
        pango_layout_set_font_description(l, font);
        pango_layout_set_width(l, int(width * PANGO_SCALE));
        pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_text(l, text, length);
        return l;
    }
};

// CPU time of this thread: the machine may be shared, so wall time would
// count other programs' work too.
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
