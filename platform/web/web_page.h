#pragma once
// The web screen's page: HTML with its script and style inline, nothing fetched from
// elsewhere. It connects to /screen with the token from its address's '#', draws the
// pictures (web_picture.h; the compressed ones inflated in the order they came) on a canvas at the
// largest whole zoom that fits the browser's window, and sends each key press as "modifiers key"
// (web_keys.h). window.vorlixScreen tells a test what the page has (frames drawn, keys sent,
// whether it was refused).

#include <string_view>

namespace vx::web {

extern const std::string_view kPage;

}  // namespace vx::web
