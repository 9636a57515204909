#include "platform/gfx/Image.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/detail/Cairo.h"
#include "platform/os/Bundle.h"
#include "platform/os/Files.h"

namespace gfx {

Image::Impl::~Impl() {
    cairo_surface_destroy(surface);
}

namespace detail {

ImagePtr makeImage(cairo_surface_t* surface, double scale) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        if (surface) {
            cairo_surface_destroy(surface);
        }
        return nullptr;
    }
    return std::make_shared<const Image>(
        std::make_shared<Image::Impl>(surface, scale > 0 ? scale : 1));
}

}  // namespace detail

namespace {

// An ARGB32 copy of any image surface.
cairo_surface_t* toArgb(cairo_surface_t* s) {
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) {
        return s;
    }
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

struct ReadState {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* st = static_cast<ReadState*>(closure);
    if (st->size - st->pos < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(out, st->data + st->pos, length);
    st->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writePng(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<os::Data*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Whether a picture of the size its header declares may be decoded.
bool decodableSize(uint64_t width, uint64_t height) {
    return width >= 1 && height >= 1 && width <= Image::kMaximumPixelSide &&
           height <= Image::kMaximumPixelSide &&
           width * height <= static_cast<uint64_t>(Image::kMaximumPixels);
}

uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

cairo_surface_t* decodePng(const os::Data& data) {
    // The first chunk is the header: width and height at 16 and 20.
    if (data.size() < 24 || !decodableSize(bigEndian32(&data[16]), bigEndian32(&data[20]))) {
        return nullptr;
    }
    ReadState st{data.data(), data.size(), 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &st);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return toArgb(s);
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegFail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    longjmp(err->jump, 1);
}

void jpegSilence(j_common_ptr) {}

cairo_surface_t* decodeJpeg(const os::Data& data) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.output_message = jpegSilence;
    cairo_surface_t* volatile surface = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        if (surface) {
            cairo_surface_destroy(surface);
        }
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    if (!decodableSize(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const int w = static_cast<int>(info.output_width);
    const int h = static_cast<int>(info.output_height);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        jpeg_destroy_decompress(&info);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    uint8_t* dst = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The row lives in the decoder's pool, which jpeg_destroy_decompress
    // frees on either road: a failure jumps back past this frame, so
    // nothing here may need a destructor.
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                static_cast<JDIMENSION>(w) * 3, 1);
    const JSAMPROW row = rows[0];
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, rows, 1);
        auto* out = reinterpret_cast<uint32_t*>(dst + y * stride);
        for (int x = 0; x < w; ++x) {
            out[x] = 0xFF000000u | (uint32_t{row[x * 3]} << 16) | (uint32_t{row[x * 3 + 1]} << 8) |
                     row[x * 3 + 2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    cairo_surface_mark_dirty(surface);
    return surface;
}

uint32_t premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto pm = [a](uint8_t c) { return static_cast<uint32_t>((c * a + 127) / 255); };
    return (uint32_t{a} << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
}

uint8_t clampByte(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

std::mutex& namedMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, ImagePtr>& namedImages() {
    static std::map<std::string, ImagePtr> images;
    return images;
}

// Draws the part `src` (pixels) of `surface` scaled into `dst` (points).
void drawPart(GraphicsContext& ctx, cairo_surface_t* surface, int sx, int sy, int sw, int sh,
              const Rect& dst) {
    if (sw <= 0 || sh <= 0 || dst.width() <= 0 || dst.height() <= 0) {
        return;
    }
    cairo_t* cr = static_cast<cairo_t*>(ctx.cairoContext());
    cairo_surface_t* part = surface;
    const bool whole = sx == 0 && sy == 0 && sw == cairo_image_surface_get_width(surface) &&
                       sh == cairo_image_surface_get_height(surface);
    if (!whole) {
        // A copy of the part, so that stretching never samples beyond it.
        part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
        cairo_t* pc = cairo_create(part);
        cairo_set_operator(pc, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(pc, surface, -sx, -sy);
        cairo_paint(pc);
        cairo_destroy(pc);
    }
    cairo_pattern_t* p = cairo_pattern_create_for_surface(part);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, sw / dst.width(), sh / dst.height());
    cairo_matrix_translate(&m, -dst.x(), -dst.y());
    cairo_pattern_set_matrix(p, &m);
    cairo_new_path(cr);
    cairo_rectangle(cr, dst.x(), dst.y(), dst.width(), dst.height());
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    if (!whole) {
        cairo_surface_destroy(part);
    }
}

// The three spans along one axis: cap, stretched middle, cap (source in
// pixels, destination in points).
struct Span {
    int src;
    int srcLen;
    double dst;
    double dstLen;
};

std::vector<Span> spans(int pixels, double scale, int capPoints, double dstStart, double dstLen) {
    if (capPoints <= 0) {
        return {{0, pixels, dstStart, dstLen}};
    }
    const int cap = std::min(pixels, static_cast<int>(std::lround(capPoints * scale)));
    const int mid = std::min(pixels - cap, std::max(1, static_cast<int>(std::lround(scale))));
    const int endCap = pixels - cap - mid;
    double c1 = cap / scale;
    double c2 = endCap / scale;
    double middle = dstLen - c1 - c2;
    if (middle < 0) {
        // Too small for both caps: shrink them in proportion.
        const double f = (c1 + c2) > 0 ? dstLen / (c1 + c2) : 0;
        c1 *= f;
        c2 *= f;
        middle = 0;
    }
    return {{0, cap, dstStart, c1},
            {cap, mid, dstStart + c1, middle},
            {cap + mid, endCap, dstStart + c1 + middle, c2}};
}

}  // namespace

Image::Image(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() = default;

ImagePtr Image::imageNamed(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(namedMutex());
        auto it = namedImages().find(name);
        if (it != namedImages().end()) {
            return it->second;
        }
    }
    std::string path = os::Bundle::main().pathForResource(name, "");
    const size_t slash = name.rfind('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (path.empty() && last.find('.') == std::string::npos) {
        path = os::Bundle::main().pathForResource(name, "png");
    }
    ImagePtr image = path.empty() ? nullptr : imageWithContentsOfFile(path);
    if (image) {
        std::lock_guard<std::mutex> lock(namedMutex());
        namedImages()[name] = image;
    }
    return image;
}

void Image::clearNamedImages() {
    std::lock_guard<std::mutex> lock(namedMutex());
    namedImages().clear();
}

ImagePtr Image::imageWithContentsOfFile(const std::string& path, double scale) {
    auto content = os::readFile(path);
    if (!content) {
        return nullptr;
    }
    return imageWithData(os::Data(content->begin(), content->end()), scale);
}

ImagePtr Image::imageWithData(const os::Data& data, double scale) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data.size() >= 8 && std::equal(png, png + 8, data.begin())) {
        return detail::makeImage(decodePng(data), scale);
    }
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return detail::makeImage(decodeJpeg(data), scale);
    }
    return nullptr;
}

ImagePtr Image::imageWithPixels(int width, int height, PixelFormat format, const uint8_t* data,
                                size_t stride, double scale) {
    if (width < 1 || height < 1 || !data) {
        return nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    uint8_t* dst = cairo_image_surface_get_data(s);
    const int dstStride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<uint32_t*>(dst + y * dstStride);
        if (format == PixelFormat::I420) {
            const uint8_t* yRow = data + y * stride;
            const size_t cStride = (stride + 1) / 2;
            const uint8_t* uPlane = data + stride * static_cast<size_t>(height);
            const uint8_t* vPlane = uPlane + cStride * static_cast<size_t>((height + 1) / 2);
            const uint8_t* uRow = uPlane + cStride * static_cast<size_t>(y / 2);
            const uint8_t* vRow = vPlane + cStride * static_cast<size_t>(y / 2);
            for (int x = 0; x < width; ++x) {
                const int c = yRow[x] - 16, d = uRow[x / 2] - 128, e = vRow[x / 2] - 128;
                const uint8_t r = clampByte((298 * c + 409 * e + 128) >> 8);
                const uint8_t g = clampByte((298 * c - 100 * d - 208 * e + 128) >> 8);
                const uint8_t b = clampByte((298 * c + 516 * d + 128) >> 8);
                out[x] = premultiply(r, g, b, 255);
            }
            continue;
        }
        const uint8_t* row = data + y * stride;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            switch (format) {
                case PixelFormat::RGBA8:
                    out[x] = premultiply(p[0], p[1], p[2], p[3]);
                    break;
                case PixelFormat::BGRA8:
                    out[x] = premultiply(p[2], p[1], p[0], p[3]);
                    break;
                case PixelFormat::RGBX8:
                    out[x] = premultiply(p[0], p[1], p[2], 255);
                    break;
                case PixelFormat::BGRX8:
                    out[x] = premultiply(p[2], p[1], p[0], 255);
                    break;
                case PixelFormat::I420:
                    break;
            }
        }
    }
    cairo_surface_mark_dirty(s);
    return detail::makeImage(s, scale);
}

Size Image::size() const {
    return {pixelWidth() / impl_->scale, pixelHeight() / impl_->scale};
}
double Image::scale() const {
    return impl_->scale;
}
int Image::pixelWidth() const {
    return cairo_image_surface_get_width(impl_->surface);
}
int Image::pixelHeight() const {
    return cairo_image_surface_get_height(impl_->surface);
}
int Image::leftCapWidth() const {
    return impl_->leftCap;
}
int Image::topCapHeight() const {
    return impl_->topCap;
}

ImagePtr Image::stretchableImage(int leftCapWidth, int topCapHeight) const {
    auto impl = std::make_shared<Impl>(cairo_surface_reference(impl_->surface), impl_->scale);
    const Size s = size();
    impl->leftCap = std::clamp(leftCapWidth, 0, std::max(0, static_cast<int>(s.width) - 1));
    impl->topCap = std::clamp(topCapHeight, 0, std::max(0, static_cast<int>(s.height) - 1));
    return std::make_shared<const Image>(impl);
}

ImagePtr Image::scaledToSize(Size sz) const {
    const int w = std::max(1, static_cast<int>(std::lround(sz.width * impl_->scale)));
    const int h = std::max(1, static_cast<int>(std::lround(sz.height * impl_->scale)));
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    {
        auto ctx = detail::makeContext(out, impl_->scale);
        drawInRect(*ctx, Rect(0, 0, w / impl_->scale, h / impl_->scale));
    }
    cairo_surface_flush(out);
    return detail::makeImage(out, impl_->scale);
}

os::Data Image::pngRepresentation() const {
    os::Data out;
    cairo_surface_flush(impl_->surface);
    if (cairo_surface_write_to_png_stream(impl_->surface, writePng, &out) != CAIRO_STATUS_SUCCESS) {
        out.clear();
    }
    return out;
}

os::Data Image::jpegRepresentation(double quality) const {
    jpeg_compress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.output_message = jpegSilence;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    const int w = pixelWidth();
    const int h = pixelHeight();
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < w; ++x) {
            // Transparent parts come out over white.
            const Pixel p = pixelAt(x, y);
            const int a = p.a;
            row[x * 3] = static_cast<uint8_t>((p.r * a + 255 * (255 - a) + 127) / 255);
            row[x * 3 + 1] = static_cast<uint8_t>((p.g * a + 255 * (255 - a) + 127) / 255);
            row[x * 3 + 2] = static_cast<uint8_t>((p.b * a + 255 * (255 - a) + 127) / 255);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    os::Data out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

bool Image::writePNG(const std::string& path) const {
    const os::Data png = pngRepresentation();
    if (png.empty()) {
        return false;
    }
    return os::writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), 0644);
}

Pixel Image::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) {
        return {};
    }
    cairo_surface_flush(impl_->surface);
    const uint8_t* data = cairo_image_surface_get_data(impl_->surface);
    const int stride = cairo_image_surface_get_stride(impl_->surface);
    const uint32_t v = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
    const uint8_t a = static_cast<uint8_t>(v >> 24);
    if (a == 0) {
        return {};
    }
    auto un = [a](uint32_t c) {
        return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), a};
}

void Image::readPixels(const std::function<void(const uint8_t*, int, int, int)>& read) const {
    cairo_surface_flush(impl_->surface);
    read(cairo_image_surface_get_data(impl_->surface), pixelWidth(), pixelHeight(),
         cairo_image_surface_get_stride(impl_->surface));
}

void Image::drawAtPoint(GraphicsContext& ctx, Point p) const {
    drawInRect(ctx, Rect(p, size()));
}

void Image::drawAtPoint(GraphicsContext& ctx, Point p, BlendMode mode, double alpha) const {
    drawInRect(ctx, Rect(p, size()), mode, alpha);
}

void Image::drawInRect(GraphicsContext& ctx, const Rect& rect) const {
    const Rect r = rect.standardized();
    // All parts together, so that a shadow or alpha applies to the whole.
    ctx.drawThroughState([&] {
        if (impl_->leftCap <= 0 && impl_->topCap <= 0) {
            drawPart(ctx, impl_->surface, 0, 0, pixelWidth(), pixelHeight(), r);
            return;
        }
        const auto xs = spans(pixelWidth(), impl_->scale, impl_->leftCap, r.x(), r.width());
        const auto ys = spans(pixelHeight(), impl_->scale, impl_->topCap, r.y(), r.height());
        for (const auto& sy : ys) {
            for (const auto& sx : xs) {
                drawPart(ctx, impl_->surface, sx.src, sy.src, sx.srcLen, sy.srcLen,
                         Rect(sx.dst, sy.dst, sx.dstLen, sy.dstLen));
            }
        }
    });
}

void Image::drawInRect(GraphicsContext& ctx, const Rect& r, BlendMode mode, double alpha) const {
    ctx.saveGState();
    ctx.setBlendMode(mode);
    ctx.setAlpha(alpha);
    drawInRect(ctx, r);
    ctx.restoreGState();
}

void Image::drawAsPatternInRect(GraphicsContext& ctx, const Rect& r) const {
    ctx.saveGState();
    ctx.setFillColor(Color::colorWithPatternImage(std::make_shared<const Image>(impl_)));
    ctx.fillRect(r);
    ctx.restoreGState();
}

}  // namespace gfx
