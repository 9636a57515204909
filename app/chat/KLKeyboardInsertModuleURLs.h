#pragma once
// The insert keyboard's links page: the recently used addresses (most
// recent first), each row with the site's icon, its domain and its path; a
// tap inserts the address. The remembered addresses are only those the
// user sent or tapped. A site's icon is fetched, once and only when the
// image store has none (or an expired one), over HTTPS from its
// "/favicon.ico", and never from a host on the local machine or a private
// network; rows on screen are not refreshed when it arrives.
//
// Also the rows of the keyboard's tables: white bold text with a dark
// shadow over a thin dark line. Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/KLKeyboardInsertModule.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

class LKURLLoader;

class KLKeyboardInsertModuleTableCell : public ui::TableViewCell {
  public:
    explicit KLKeyboardInsertModuleTableCell(const std::string& reuseIdentifier);
    void drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) override;
};

class KLKeyboardInsertModuleURLsTableCell : public KLKeyboardInsertModuleTableCell {
  public:
    static constexpr const char* kReuseIdentifier = "KLURLInsertionCell";
    // The host whose links are shown as the music store's searches.
    static std::string musicStoreLinkHost();

    KLKeyboardInsertModuleURLsTableCell();

    ui::ImageView& favIcon() { return *favIcon_; }
    ui::Label& siteDomain() { return *siteDomain_; }
    ui::Label& sitePath() { return *sitePath_; }
    const std::string& URL() const { return url_; }
    void setURL(const std::string& url);
    void prepareForReuse() override;

  private:
    std::shared_ptr<ui::ImageView> favIcon_;
    std::shared_ptr<ui::Label> siteDomain_;
    std::shared_ptr<ui::Label> sitePath_;
    std::string url_;
};

class KLKeyboardInsertModuleURLs : public KLKeyboardInsertModule,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
  public:
    static std::string classTitle();
    // The favicon address of a link: https://<host>/favicon.ico; empty for a
    // link without host or whose host is local or in a private range.
    static std::string favIconURLForURL(const std::string& url);
    // Loopback, link-local, private and unique-local addresses, "localhost"
    // and names without a dot.
    static bool isPrivateHost(const std::string& host);

    explicit KLKeyboardInsertModuleURLs(const ui::Rect& frame);
    ~KLKeyboardInsertModuleURLs() override;

    std::string title() const override { return classTitle(); }
    std::shared_ptr<ui::View> view() override { return view_; }
    const std::vector<std::string>& urls() const { return urls_; }
    const std::map<std::string, std::shared_ptr<LKURLLoader>>& activeLoaders() const {
        return activeLoaders_;
    }

    int tableViewNumberOfRowsInSection(ui::TableView& tableView, int section) override;
    std::shared_ptr<ui::TableViewCell> tableViewCellForRowAtIndexPath(
        ui::TableView& tableView, const ui::IndexPath& ip) override;
    void tableViewDidSelectRowAtIndexPath(ui::TableView& tableView,
                                          const ui::IndexPath& ip) override;

  private:
    void favIconLoaded(const std::string& url, const os::Value& data);

    std::shared_ptr<ui::TableView> view_;
    std::vector<std::string> urls_;
    std::map<std::string, std::shared_ptr<LKURLLoader>> activeLoaders_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
