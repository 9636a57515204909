#include "sdk/zmsdk/streams/video_targets.h"

namespace zmsdk {

namespace {

struct kind_row {
    int sdk;
    int rendering;
};
constexpr kind_row kKinds[] = {
    {zmsdk_video_render_window, rmc_video_renderer_window},
    {zmsdk_video_render_external, rmc_video_renderer_callbacks},
};

bool same_window(const video_render_window& a, const video_render_window& b) {
    return a.view == b.view && a.order == b.order && a.left == b.left && a.top == b.top &&
           a.right == b.right && a.bottom == b.bottom;
}

bool same_flash(const video_render_flash& a, const video_render_flash& b) {
    return a.pixel_format == b.pixel_format && a.port == b.port && a.player_path == b.player_path &&
           a.policy_path == b.policy_path && a.request == b.request;
}

}  // namespace

int rendering_kind_of(int sdk_kind) {
    for (const kind_row& row : kKinds) {
        if (row.sdk == sdk_kind) {
            return row.rendering;
        }
    }
    return -1;
}

bool same_render_target(const video_render* a, const video_render* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->kind != b->kind) {
        return false;
    }
    switch (a->kind) {
        case zmsdk_video_render_window:
            return a->window && b->window && same_window(*a->window, *b->window);
        case zmsdk_video_render_flash:
            return a->flash && b->flash && same_flash(*a->flash, *b->flash);
        default:
            return false;  // external and file targets always count as changed
    }
}

bool same_device_lists(const media_device_info_list& a, const media_device_info_list& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].selection_kind != b[i].selection_kind || a[i].name != b[i].name) {
            return false;
        }
        const bool targets = a[i].render.get() != nullptr || b[i].render.get() != nullptr;
        if (targets ? !same_render_target(a[i].render.get(), b[i].render.get())
                    : a[i].id != b[i].id) {
            return false;
        }
    }
    return true;
}

void external_route::frame_change(int width, int height, int third, void* context) {
    const auto* route = static_cast<const external_route*>(context);
    if (route->target.callback == nullptr) {
        return;
    }
    external_frame_size size{width, height, third};
    route->target.callback(zmsdk_video_render_frame_size, &size, route->target.context);
}

void external_route::new_frame(unsigned char* frame, int length, void* context) {
    const auto* route = static_cast<const external_route*>(context);
    if (route->target.callback == nullptr) {
        return;
    }
    external_frame data{length, frame};
    route->target.callback(zmsdk_video_render_new_frame, &data, route->target.context);
}

}  // namespace zmsdk
