/*
 * Runs a navigation stack over a table of named entries. A tap on a row goes to openScreen, which
 * chooses by name what to push, or which alert or sheet to show. The list controller is also the
 * delegate of both popups: it keeps the last answer as text and reloads the table, so the answer
 * appears in the popup's own row. show() creates the navigation controller, so it has to come
 * before openScreen, returnToList and writeScreenshots. writeScreenshots walks the same open and
 * return path without animation and saves a picture at each stop.
 */
#include "tools/gallery/Gallery.h"

#include <cstdio>

#include "platform/gfx/ImageContext.h"
#include "platform/gfx/Shapes.h"
#include "platform/os/Files.h"
#include "platform/os/RunLoop.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableViewController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"

namespace gallery {

using namespace ui;

namespace {

const Color kBackground = Color::colorWithRed(0.86, 0.88, 0.91);

// A pill-shaped button background drawn here, made stretchable.
ImagePtr pillImage(const Color& top, const Color& bottom) {
    // The height of 37 equals that of the custom button's frame, so the picture has to grow in
    // width alone.
    gfx::ImageContext ic({30, 37}, Screen::mainScreen().scale());
    auto& ctx = ic.context();
    // The outline runs from 0.5 to 29.5 across and 0.5 to 36.5 down, leaving half a point free at
    // each edge of the bitmap.
    gfx::drawShadedShape(
        ctx, [&] { ctx.addRoundedRect(Rect(0.5, 0.5, 29, 36), 12); }, Rect(0, 0, 30, 37),
        gfx::Gradient({top, bottom}), Color::colorWithWhite(0, 0.4));
    // With radius 12 the left corners end at x = 12.5, inside the cap of 14, and the right ones
    // begin at 17.5. Stretching just after the cap therefore widens the straight middle and leaves
    // the corners round. Changing the radius or the bitmap width means checking the cap again.
    return ic.makeImage()->stretchableImage(14, 0);
}

std::shared_ptr<Label> makeLabel(const Rect& frame, const std::string& text, const Font& font) {
    auto l = std::make_shared<Label>(frame);
    l->setText(text);
    l->setFont(font);
    // A clear background lets the colour of the screen show through, which differs between the
    // screens that use this helper.
    l->setBackgroundColor(Color::clearColor());
    return l;
}

// Each control's handler ends in report(), which rewrites the status line. That label is kept in a
// member because the handlers need it long after loadView has returned; the other controls are
// reached through the handler's argument or not at all.
class ControlsController : public ViewController {
  public:
    ControlsController() { setTitle("Controls"); }

    void loadView() override {
        auto v = std::make_shared<View>(Screen::mainScreen().applicationFrame());
        v->setBackgroundColor(kBackground);
        setView(v);
        // Created before any handler is attached, since report() dereferences it.
        status_ = makeLabel(Rect(20, 12, 280, 22), "Tap a control", Font::boldSystemFontOfSize(16));
        status_->setTextAlignment(TextAlignment::Center);
        status_->setAccessibilityLabel("Status");
        v->addSubview(status_);

        auto rounded = Button::buttonWithType(ButtonType::RoundedRect);
        rounded->setFrame(Rect(20, 46, 280, 37));
        rounded->setTitle("Rounded Button", ControlStateNormal);
        addReporting(*v, rounded, "Rounded button tapped");

        auto custom = std::make_shared<Button>(Rect(20, 93, 170, 37));
        custom->setBackgroundImage(
            pillImage(Color::colorWithRed(0.45, 0.8, 0.35), Color::colorWithRed(0.1, 0.5, 0.1)),
            ControlStateNormal);
        custom->setTitle("Custom Button", ControlStateNormal);
        custom->titleLabel().setFont(Font::boldSystemFontOfSize(15));
        custom->setTitleShadowColor(Color::colorWithWhite(0, 0.5), ControlStateNormal);
        custom->titleLabel().setShadowOffset({0, -1});
        addReporting(*v, custom, "Custom button tapped");

        auto info = Button::buttonWithType(ButtonType::DetailDisclosure);
        info->setFrame(Rect(215, 97, 29, 29));
        info->setAccessibilityLabel("Details");
        addReporting(*v, info, "Details tapped");
        auto add = Button::buttonWithType(ButtonType::ContactAdd);
        add->setFrame(Rect(262, 97, 29, 29));
        add->setAccessibilityLabel("Add");
        addReporting(*v, add, "Add tapped");

        v->addSubview(
            makeLabel(Rect(20, 148, 150, 27), "Notifications", Font::boldSystemFontOfSize(17)));
        auto sw = std::make_shared<Switch>(Rect(206, 148, 94, 27));
        sw->setAccessibilityLabel("Notifications");
        sw->addTarget(
            this,
            [this](Control& c, const Event*) {
                // The unchecked cast holds because this handler is attached to the switch alone.
                report(static_cast<Switch&>(c).isOn() ? "Switch on" : "Switch off");
            },
            ControlEventValueChanged);
        v->addSubview(sw);

        auto seg =
            std::make_shared<SegmentedControl>(std::vector<std::string>{"One", "Two", "Three"});
        seg->setFrame(Rect(20, 192, 280, 40));
        // Selected before the handler is attached, so this setup cannot reach report() and the
        // status line keeps its first text.
        seg->setSelectedSegmentIndex(0);
        seg->addTarget(
            this,
            [this](Control& c, const Event*) {
                auto& s = static_cast<SegmentedControl&>(c);
                // The title is looked up from the index at the time of the event: index 1 gives
                // "Segment Two".
                report("Segment " + s.titleForSegmentAtIndex(s.selectedSegmentIndex()));
            },
            ControlEventValueChanged);
        v->addSubview(seg);

        auto progress = std::make_shared<ProgressView>(Rect(20, 252, 230, 9));
        progress->setProgress(0.6);
        v->addSubview(progress);
        auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::Gray);
        // Placed by its centre, so its size need not be known here. The bar ends at x = 250 and
        // spans y 252 to 261, which puts the spinner to its right at about the same height.
        spinner->setCenter({281, 256});
        spinner->startAnimating();
        v->addSubview(spinner);

        auto text = makeLabel(
            Rect(20, 280, 280, 110),
            "Controls send their actions to whoever added them: touch down, touch up inside, "
            "value changed. The status line above shows the last one.",
            Font::systemFontOfSize(15));
        // Zero lifts the limit on lines, so the text wraps as far as the frame's height allows.
        text->setNumberOfLines(0);
        text->setTextColor(Color::colorWithWhite(0.3));
        v->addSubview(text);

        // Reset rewrites the status text and nothing else; the switch and the segments keep their
        // settings.
        navigationItem().setRightBarButtonItem(
            std::make_shared<BarButtonItem>("Reset", BarButtonItemStyle::Bordered,
                                            [this](BarButtonItem&) { report("Tap a control"); }));
    }

    void report(const std::string& s) { status_->setText(s); }

  private:
    // Adds `button` to `v`; a tap on it shows `message` in the status line.
    void addReporting(View& v, const std::shared_ptr<Button>& button, std::string message) {
        // The message is moved into the closure, which then owns it. Capturing the parameter by
        // reference would leave the handler with a dangling string once this method returns.
        button->addTarget(
            this, [this, message = std::move(message)](Control&, const Event*) { report(message); },
            ControlEventTouchUpInside);
        v.addSubview(button);
    }

    std::shared_ptr<Label> status_;
};

// Shows text that wraps, text that is cut and text that is typed. The controller is the delegate
// of its own field, so edits and the Return key come back to the two overrides below.
class TextController : public ViewController, public TextFieldDelegate {
  public:
    TextController() { setTitle("Text"); }

    void loadView() override {
        auto v = std::make_shared<View>(Screen::mainScreen().applicationFrame());
        v->setBackgroundColor(Color::whiteColor());
        setView(v);
        auto wrapped = makeLabel(
            Rect(20, 12, 280, 100),
            "Wrapped text breaks between words and keeps to its width; the label shows as many "
            "lines as it has room for and cuts the last one short with an ellipsis when the "
            "text goes on beyond that.",
            Font::systemFontOfSize(15));
        wrapped->setNumberOfLines(0);
        wrapped->setAccessibilityLabel("Wrapped text");
        v->addSubview(wrapped);
        const std::string longName = "Alexandra Konstantinopoulou-Fitzgerald";
        const LineBreakMode modes[] = {LineBreakMode::HeadTruncation,
                                       LineBreakMode::MiddleTruncation,
                                       LineBreakMode::TailTruncation};
        // The three labels share one name and one width, so the place of the cut is all that
        // differs. They stand at y = 120, 144 and 168; the last ends at 190, above the field at
        // 200.
        for (int i = 0; i < 3; ++i) {
            auto l = makeLabel(Rect(20, 120 + i * 24, 280, 22), longName,
                               Font::boldSystemFontOfSize(17));
            l->setLineBreakMode(modes[i]);
            v->addSubview(l);
        }
        field_ = std::make_shared<TextField>(Rect(20, 200, 280, 31));
        field_->setBorderStyle(TextBorderStyle::RoundedRect);
        field_->setFont(Font::systemFontOfSize(17));
        field_->setContentVerticalAlignment(ControlContentVerticalAlignment::Center);
        field_->setPlaceholder("Letters only");
        field_->setClearButtonMode(TextFieldViewMode::WhileEditing);
        field_->setReturnKeyType(ReturnKeyType::Done);
        field_->setDelegate(this);
        v->addSubview(field_);
        auto tv = std::make_shared<TextView>(Rect(20, 240, 280, 100));
        tv->setFont(Font::systemFontOfSize(15));
        tv->setText("A text view scrolls and takes several lines.\nReturn starts a new line here.");
        tv->layer().setBorderWidth(1);
        tv->layer().setBorderColor(Color::colorWithWhite(0.7));
        tv->layer().setCornerRadius(6);
        tv->setAccessibilityLabel("Notes");
        v->addSubview(tv);
    }

    // The field refuses digits.
    bool textFieldShouldChangeCharactersInRange(TextField&, os::Range,
                                                const std::string& s) override {
        // The incoming text is judged as a whole: "ab" passes, while pasting "ab1" is refused
        // entirely, not trimmed to "ab". An empty replacement contains no digit and passes, so
        // characters can still be deleted. Spaces and punctuation pass as well.
        return s.find_first_of("0123456789") == std::string::npos;
    }
    bool textFieldShouldReturn(TextField& f) override {
        // Giving up first responder status is what ends the editing when Return is pressed.
        f.resignFirstResponder();
        return true;
    }

  private:
    std::shared_ptr<TextField> field_;
};

// sections_ is the one source for counts, headers, index and cells, so any change to it must be
// matched by a change reported to the table.
class PeopleController : public TableViewController {
  public:
    PeopleController() : TableViewController(TableViewStyle::Plain) {
        setTitle("People");
        // Each pair holds a header letter and the names below it. The order here is the order on
        // screen.
        sections_ = {{"A", {"Ann", "Arthur"}}, {"B", {"Bea", "Bruno", "Bill"}},
                     {"C", {"Carla"}},         {"D", {"Dora", "Dan"}},
                     {"E", {"Emil", "Eve"}},   {"F", {"Fay", "Frank", "Flo"}}};
    }

    // The edit button switches the table into editing mode; a deletion then arrives in
    // tableViewCommitEditingStyle.
    void viewDidLoad() override { navigationItem().setRightBarButtonItem(editButtonItem()); }

    int numberOfSectionsInTableView(TableView&) override {
        return static_cast<int>(sections_.size());
    }
    int tableViewNumberOfRowsInSection(TableView&, int s) override {
        // A section emptied by deletions reports 0 rows but stays in the list: without Carla, "C"
        // keeps its header and its index letter, and the sections after it keep their numbers.
        return static_cast<int>(sections_[static_cast<size_t>(s)].second.size());
    }
    std::string tableViewTitleForHeaderInSection(TableView&, int s) override {
        return sections_[static_cast<size_t>(s)].first;
    }
    std::vector<std::string> sectionIndexTitlesForTableView(TableView&) override {
        std::vector<std::string> t;
        // One title per section in the same order, so that position n in the index stands for
        // section n.
        for (auto& s : sections_) {
            t.push_back(s.first);
        }
        return t;
    }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tv,
                                                                  const IndexPath& ip) override {
        // A reused cell still carries its former row's text, so the text is set below for new and
        // reused cells alike. The identifier must match the one given to new cells, or none would
        // be found again.
        auto cell = tv.dequeueReusableCellWithIdentifier("Person");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Person");
        }
        cell->textLabel().setText(
            sections_[static_cast<size_t>(ip.section())].second[static_cast<size_t>(ip.row())]);
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
    bool tableViewCanEditRowAtIndexPath(TableView&, const IndexPath&) override { return true; }
    void tableViewCommitEditingStyle(TableView& tv, TableViewCellEditingStyle style,
                                     const IndexPath& ip) override {
        if (style != TableViewCellEditingStyle::Delete) {
            return;
        }
        auto& rows = sections_[static_cast<size_t>(ip.section())].second;
        // The data shrinks before the table is told, because the table compares its row count with
        // the data source after a deletion. Removing row 1 of Bea, Bruno, Bill leaves 2 names,
        // which agrees with 3 rows less 1.
        rows.erase(rows.begin() + ip.row());
        tv.deleteRowsAtIndexPaths({ip}, TableViewRowAnimation::Fade);
    }
    void tableViewDidSelectRowAtIndexPath(TableView& tv, const IndexPath& ip) override {
        // A tap opens nothing here; it just fades the highlight out.
        tv.deselectRowAtIndexPath(ip, true);
    }

  private:
    std::vector<std::pair<std::string, std::vector<std::string>>> sections_;
};

// The sections are known by number: 0 account, 1 sounds, 2 ring tones. A new section means
// changing the counts, titles, cells and selection rule together. Choices live in the two members
// and start from their defaults whenever a new controller is made.
class SettingsController : public TableViewController {
  public:
    SettingsController() : TableViewController(TableViewStyle::Grouped) { setTitle("Settings"); }

    int numberOfSectionsInTableView(TableView&) override { return 3; }
    int tableViewNumberOfRowsInSection(TableView&, int s) override {
        // The 3 must equal the number of names in the tones array, which is indexed by row without
        // a check.
        return s == 0 ? 2 : s == 1 ? 1 : 3;
    }
    std::string tableViewTitleForHeaderInSection(TableView&, int s) override {
        return s == 0 ? "Account" : s == 1 ? "Sounds" : "Ring Tone";
    }
    std::string tableViewTitleForFooterInSection(TableView&, int s) override {
        return s == 2 ? "The ring tone plays for incoming calls." : "";
    }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&,
                                                                  const IndexPath& ip) override {
        if (ip.section() == 0) {
            // Cells are made anew for each request instead of being dequeued, so no switch or
            // checkmark can linger from a row of another kind.
            auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "");
            cell->textLabel().setText(ip.row() == 0 ? "Name" : "Status");
            cell->detailTextLabel().setText(ip.row() == 0 ? "Ann Lee" : "Available");
            cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
            return cell;
        }
        if (ip.section() == 1) {
            auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
            cell->textLabel().setText("Vibrate");
            cell->setSelectionStyle(TableViewCellSelectionStyle::None);
            auto sw = std::make_shared<Switch>();
            // The switch belongs to a cell that may be rebuilt, so vibrate_ holds the lasting
            // value: it is read here and written back by the handler.
            sw->setOn(vibrate_);
            sw->addTarget(
                this,
                [this](Control& c, const Event*) { vibrate_ = static_cast<Switch&>(c).isOn(); },
                ControlEventValueChanged);
            cell->setAccessoryView(sw);
            return cell;
        }
        static const char* const tones[] = {"Marimba", "Old Phone", "Xylophone"};
        auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
        cell->textLabel().setText(tones[ip.row()]);
        cell->setAccessoryType(ip.row() == tone_ ? TableViewCellAccessoryType::Checkmark
                                                 : TableViewCellAccessoryType::None);
        return cell;
    }
    std::optional<IndexPath> tableViewWillSelectRowAtIndexPath(TableView&,
                                                               const IndexPath& ip) override {
        // Refusing selection outside section 2 is what lets the next method take any row it
        // receives as a tone without looking at the section.
        return ip.section() == 2 ? std::optional<IndexPath>(ip) : std::nullopt;
    }
    void tableViewDidSelectRowAtIndexPath(TableView& tv, const IndexPath& ip) override {
        tone_ = ip.row();
        tv.deselectRowAtIndexPath(ip, true);
        // Rebuilding the section redraws the old and the new choice together. Going from row 0 to
        // row 2 clears Marimba and checks Xylophone, because each cell compares its row with
        // tone_.
        tv.reloadSections({2}, TableViewRowAnimation::None);
    }

  private:
    bool vibrate_ = true;
    int tone_ = 0;
};

// Serves the picker a column of digits and a column of letters. The selection is not stored here;
// update() reads it back from the picker, so label and wheels cannot drift apart.
class PickerController : public ViewController,
                         public PickerViewDataSource,
                         public PickerViewDelegate {
  public:
    PickerController() { setTitle("Picker"); }

    void loadView() override {
        auto v = std::make_shared<View>(Screen::mainScreen().applicationFrame());
        v->setBackgroundColor(kBackground);
        setView(v);
        label_ = makeLabel(Rect(20, 40, 280, 30), "", Font::boldSystemFontOfSize(20));
        label_->setTextAlignment(TextAlignment::Center);
        v->addSubview(label_);
        // The top edge comes to 200, so the picker fills y 200 to 416, clear of the label that
        // ends at 70.
        picker_ = std::make_shared<PickerView>(Rect(0, 416 - 216, 320, 216));
        // The data source is set before a row is selected, since the number of rows comes from it.
        picker_->setDataSource(this);
        picker_->setDelegate(this);
        picker_->selectRow(2, 0, false);
        v->addSubview(picker_);
        // The label was made with no text, so it is filled once by hand. With row 2 in the first
        // column and row 0 in the second it reads "Seat 2A".
        update();
    }

    int numberOfComponentsInPickerView(PickerView&) override { return 2; }
    int pickerViewNumberOfRowsInComponent(PickerView&, int c) override { return c == 0 ? 10 : 26; }
    std::string pickerViewTitleForRow(PickerView&, int row, int c) override {
        // The 26 rows keep the sum within the alphabet: row 0 gives "A" and row 25 gives "Z".
        return c == 0 ? std::to_string(row) : std::string(1, static_cast<char>('A' + row));
    }
    // The arguments can be ignored because update() reads both columns again.
    void pickerViewDidSelectRow(PickerView&, int, int) override { update(); }

  private:
    void update() {
        label_->setText(
            "Seat " + std::to_string(picker_->selectedRowInComponent(0)) +
            std::string(1, static_cast<char>('A' + picker_->selectedRowInComponent(1))));
    }
    std::shared_ptr<Label> label_;
    std::shared_ptr<PickerView> picker_;
};

}  // namespace

// The root list, and the delegate of the alert and the sheet. It is held by shared_ptr because the
// navigation controller takes it as its root controller.
struct Gallery::Impl : TableViewController, AlertViewDelegate, ActionSheetDelegate {
    // A plain back pointer, null until show() sets it; a tap on a row goes through it.
    Gallery* owner = nullptr;
    // These names are also keys: openScreen and the cell code compare against the same strings, so
    // renaming one here means renaming it there. The built-in names are tested first, so another
    // entry that reused one would open the built-in screen.
    std::vector<std::string> names{"Controls", "Text",  "People",      "Settings",
                                   "Picker",   "Alert", "Action Sheet"};
    std::string alertResult = "Two buttons";
    std::string sheetResult = "Four choices";
    // Both popups are kept after being shown so that returnToList and the destructor can dismiss
    // them.
    std::shared_ptr<AlertView> alert;
    std::shared_ptr<ActionSheet> sheet;
    // The entries of the application's parts, after the view layer's own.
    std::vector<GalleryEntry> entries = chatGalleryEntries();

    Impl() : TableViewController(TableViewStyle::Plain) {
        setTitle("Gallery");
        for (const auto& entry : entries) {
            names.push_back(entry.name);
        }
    }

    int tableViewNumberOfRowsInSection(TableView&, int) override {
        return static_cast<int>(names.size());
    }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tv,
                                                                  const IndexPath& ip) override {
        auto cell = tv.dequeueReusableCellWithIdentifier("Entry");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "Entry");
        }
        const std::string& name = names[static_cast<size_t>(ip.row())];
        cell->textLabel().setText(name);
        // The detail is set for every row, because a reused cell may still show a popup's result.
        std::string detail = "Opens a screen";
        if (name == "Alert") {
            detail = alertResult;
        } else if (name == "Action Sheet") {
            detail = sheetResult;
        }
        cell->detailTextLabel().setText(detail);
        const bool opensScreen = name != "Alert" && name != "Action Sheet";
        cell->setAccessoryType(opensScreen ? TableViewCellAccessoryType::DisclosureIndicator
                                           : TableViewCellAccessoryType::None);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView& tv, const IndexPath& ip) override {
        tv.deselectRowAtIndexPath(ip, true);
        // Going through the owner gives a tap the same path that writeScreenshots uses.
        owner->openScreen(static_cast<size_t>(ip.row()), true);
    }
    void alertViewClickedButtonAtIndex(AlertView& a, int index) override {
        alertResult = "Tapped " + a.buttonTitleAtIndex(index) + " (" + std::to_string(index) + ")";
        // The cell copies alertResult when it is built, so the new text appears only once the rows
        // are asked for again. A button titled "OK" at index 1 reads "Tapped OK (1)".
        tableView().reloadData();
    }
    void actionSheetClickedButtonAtIndex(ActionSheet& s, int index) override {
        sheetResult = "Chose " + s.buttonTitleAtIndex(index) + " (" + std::to_string(index) + ")";
        tableView().reloadData();
    }
};

Gallery::Gallery() : impl_(std::make_shared<Impl>()) {}

// The alert and the sheet were given a raw pointer to Impl as delegate, so they are detached here,
// while impl_ still exists.
Gallery::~Gallery() {
    if (impl_->alert) {
        // Cleared before the dismissal, so that closing the alert does not call back into a
        // gallery that is being torn down.
        impl_->alert->setDelegate(nullptr);
        impl_->alert->dismissWithClickedButtonIndex(impl_->alert->cancelButtonIndex(), false);
    }
    if (impl_->sheet) {
        impl_->sheet->setDelegate(nullptr);
        impl_->sheet->dismissWithClickedButtonIndex(impl_->sheet->cancelButtonIndex(), false);
    }
}

void Gallery::show() {
    // A second call changes nothing; the existing window and navigation stack stay.
    if (window_) {
        return;
    }
    // Set before the window appears, because the first tap already needs it.
    impl_->owner = this;
    nav_ = std::make_shared<NavigationController>(impl_);
    window_ = std::make_shared<Window>();
    window_->setBackgroundColor(Color::blackColor());
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
}

std::vector<std::string> Gallery::screenNames() const {
    return impl_->names;
}

void Gallery::openScreen(size_t index, bool animated) {
    // The bounds check comes before the lookup, so an index of names.size() or more does not read
    // the vector.
    const std::string name = index < impl_->names.size() ? impl_->names[index] : "";
    if (name == "Controls") {
        nav_->pushViewController(std::make_shared<ControlsController>(), animated);
    } else if (name == "Text") {
        nav_->pushViewController(std::make_shared<TextController>(), animated);
    } else if (name == "People") {
        nav_->pushViewController(std::make_shared<PeopleController>(), animated);
    } else if (name == "Settings") {
        nav_->pushViewController(std::make_shared<SettingsController>(), animated);
    } else if (name == "Picker") {
        nav_->pushViewController(std::make_shared<PickerController>(), animated);
    } else if (name == "Alert") {
        // A new alert replaces the pointer to the previous one, so returnToList and the destructor
        // deal with the latest alert.
        impl_->alert = std::make_shared<AlertView>(
            "Gallery", "An alert tells the delegate which button was tapped.", impl_.get(),
            "Cancel", std::vector<std::string>{"OK"});
        impl_->alert->show();
    } else if (name == "Action Sheet") {
        impl_->sheet =
            std::make_shared<ActionSheet>("What shall happen?", impl_.get(), "Cancel", "Delete",
                                          std::vector<std::string>{"Copy", "Share"});
        impl_->sheet->showInView(nav_->view().get());
    } else {
        // The remaining names were copied from these entries in the constructor. The entry's own
        // function does the pushing, so this code need not know the screen's type.
        for (const auto& entry : impl_->entries) {
            if (entry.name == name) {
                entry.open(*nav_, animated);
            }
        }
    }
}

// The pointers outlive the popups' time on screen, hence the test for visibility as well as for
// null. Nothing is animated, so a caller can open the next screen straight away.
void Gallery::returnToList() {
    if (impl_->alert && impl_->alert->isVisible()) {
        impl_->alert->dismissWithClickedButtonIndex(impl_->alert->cancelButtonIndex(), false);
    }
    if (impl_->sheet && impl_->sheet->isVisible()) {
        impl_->sheet->dismissWithClickedButtonIndex(impl_->sheet->cancelButtonIndex(), false);
    }
    nav_->popToRootViewControllerAnimated(false);
}

bool Gallery::writeScreenshots(OffscreenHost& host, const std::string& dir,
                               std::vector<std::string>* written) {
    // The directory is ensured before any screen opens; on failure the screen and the list of
    // paths are left as they were.
    if (!os::ensureDirectory(dir, 0755)) {
        return false;
    }
    // Works off what is pending on the main run loop, so that layout and drawing caused by opening
    // a screen are done before the picture is taken.
    auto settle = [] { os::RunLoop::main().runUntilIdle(); };
    auto write = [&](int n, const std::string& name) {
        char file[64];
        std::snprintf(file, sizeof file, "%02d-", n);
        std::string base = file;
        for (char c : name) {
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which a plain char can hold. "Action Sheet" as number 7 becomes
            // "07-action-sheet.png".
            base +=
                (c == ' ') ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::string path = os::joinPath(dir, base + ".png");
        settle();
        if (!host.writePNG(path)) {
            return false;
        }
        // The list of paths is optional, and a path is added only after its file was written.
        if (written) {
            written->push_back(path);
        }
        return true;
    };
    // Starts from the list whatever was open before, so picture 0 shows the list itself.
    returnToList();
    bool ok = write(0, "list");
    for (size_t i = 0; i < impl_->names.size(); ++i) {
        openScreen(i, false);
        // write() stands left of the && so that it runs even after an earlier failure: one bad
        // file does not stop the others, yet the result stays false. Numbers start at 1 because
        // the list took 0.
        ok = write(static_cast<int>(i + 1), impl_->names[i]) && ok;
        // Returning each time keeps an alert or sheet out of the next picture and stops the
        // navigation stack from growing.
        returnToList();
    }
    // Lets the last return to the list finish before the caller carries on.
    settle();
    return ok;
}

}  // namespace gallery
