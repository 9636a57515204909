/*
 * Runs a screen whose whole view is one table. loadView makes the table with this object as
 * delegate and data source, and the appearance and editing calls are passed on to it. tableView_
 * is null until then, so those calls check it first.
 */
#include "app/contacts/KLTableViewController.h"

#include "platform/ui/Screen.h"

KLTableViewController::KLTableViewController(ui::TableViewStyle style) : style_(style) {}

void KLTableViewController::loadView() {
    tableView_ =
        std::make_shared<ui::TableView>(ui::Screen::mainScreen().applicationFrame(), style_);
    tableView_->setDelegate(this);
    tableView_->setDataSource(this);
    tableView_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth |
                                    ui::ViewAutoresizingFlexibleHeight);
    setView(tableView_);
    // Comes after the data source is set, since that is where the rows come from.
    tableView_->reloadData();
}

void KLTableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (tableView_) {
        // Clears the selection left from before the screen was covered, with animation, so the
        // user sees which row they came back from.
        if (auto selected = tableView_->indexPathForSelectedRow()) {
            tableView_->deselectRowAtIndexPath(*selected, true);
        }
    }
}

void KLTableViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (tableView_) {
        tableView_->flashScrollIndicators();
    }
}

void KLTableViewController::setEditing(bool editing, bool animated) {
    ViewController::setEditing(editing, animated);
    if (tableView_) {
        tableView_->setEditing(editing, animated);
    }
}
