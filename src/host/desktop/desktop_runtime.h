// The page-side half of the desktop window: window.peloraHost over WebKit
// script messages (calls answered by the host through message replies,
// events delivered by the host with evaluate_javascript), and the mouse
// watch that asks the host to move the window when the reader drags a region
// marked --window-drag: drag. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::host::desktop {

// Script message handlers the page posts to.
inline constexpr char kCallHandler[] = "peloraCall";    // with a reply: {status, body}
inline constexpr char kDragHandler[] = "peloraDrag";    // the pointer left a drag region's press
inline constexpr char kPaintHandler[] = "peloraPaint";  // the home desk's first paint (benchmark only)

// The runtime, placed inline in the document the page scheme serves.
const std::string& desktopRuntime();

// The script that reports the first frame painted with home stories.
std::string_view paintReportScript();

// The JavaScript that hands one event to the page.
std::string eventScript(std::string_view event, std::string_view payloadJson);

}  // namespace pelora::host::desktop
