#pragma once
// The pieces the form screens of the contact editors and the merge are
// built from: a plain root view with the window background that follows
// its superview's size, and a grouped table in it whose delegate and data
// source is the screen. Main thread.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

class KLFormViews {
  public:
    // A plain view of `frame`, flexible width and height, window background.
    static std::shared_ptr<ui::View> rootView(const ui::Rect& frame);
    // A grouped table of `frame` with the window background, `owner` as its
    // delegate and data source (not owned).
    template <class Owner>
    static std::shared_ptr<ui::TableView> groupedTable(const ui::Rect& frame, Owner* owner) {
        auto table = makeGroupedTable(frame);
        table->setDelegate(owner);
        table->setDataSource(owner);
        return table;
    }
    // Lets the table go of its delegate and data source.
    static void detach(ui::TableView* table);

  private:
    static std::shared_ptr<ui::TableView> makeGroupedTable(const ui::Rect& frame);
};
