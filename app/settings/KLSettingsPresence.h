#pragma once
// The user's own availability as the status screens set it: stored in the
// preferences, sent to the messenger with the current status text, and
// announced (selfStatusDidChangeNotification). Main thread.

#include <cstdint>

namespace ui {
class TableViewCell;
}

class KLSettingsPresence {
  public:
    // 1 available, 3 busy, 6 invisible.
    static void setPresenceState(int64_t state);
    // An availability row of a grouped list: its dot (named `icon`) set in
    // from the group's border by the rows' margin, the name after it.
    static void setRowIcon(ui::TableViewCell& cell, const char* icon);
};
