// The window's icons: the 32x32, 128x128 and 256x256 PNG images of
// desktop/icons, compiled into the program so that the window has its icon
// wherever the program runs from.
#ifndef ORDWYN_DESKTOP_LIB_WINDOW_ICONS_H_
#define ORDWYN_DESKTOP_LIB_WINDOW_ICONS_H_

#include <string_view>
#include <vector>

namespace ordwyn::desktop {

// The PNG files' bytes, smallest first.
std::vector<std::string_view> window_icon_pngs();

}  // namespace ordwyn::desktop

#endif  // ORDWYN_DESKTOP_LIB_WINDOW_ICONS_H_
