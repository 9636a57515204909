/*
 * Fills a table with the stored URLs, inserts the tapped one into the keyboard's text and fetches
 * site icons as rows are asked for. A cell request derives the icon's URL from the host, looks in
 * the image cache and starts a loader if needed. The loaded image goes into the cache, where later
 * cell requests find it. activeLoaders_, keyed by icon URL, keeps a second load of the same icon
 * from starting, and alive_ tells late callbacks whether the page still exists.
 */
#include "app/chat/KLKeyboardInsertModuleURLs.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "app/chat/KLKeyboardInsertion.h"
#include "app/model/KLURLsParser.h"
#include "app/model/store/KLDataCacheImages.h"
#include "loomkit/url/LKURLLoader.h"
#include "platform/os/Bundle.h"
#include "platform/os/Strings.h"
#include "platform/os/URLString.h"

namespace {

// Holds both labels of a row: the path label starts at 21 and is 12 high, so it ends at 33.
constexpr double kRowHeight = 41;

// The path and query of an absolute URL (after its authority).
void splitPathAndQuery(const std::string& url, std::string* path, std::string* query) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // The search starts behind the scheme, so its two slashes are not taken for the path. A query
    // or fragment right after the host also ends the authority and leaves the path empty.
    const size_t slash = url.find_first_of("/?#", start);
    std::string rest = slash == std::string::npos ? "" : url.substr(slash);
    // For "/a/b?x=1#top" the fragment goes first, leaving "/a/b?x=1", which splits into the path
    // "/a/b" and the query "x=1".
    rest = rest.substr(0, rest.find('#'));
    const size_t q = rest.find('?');
    *path = rest.substr(0, q);
    *query = q == std::string::npos ? "" : rest.substr(q + 1);
}

void styleLabel(ui::Label& label, double size) {
    label.setFont(ui::Font::boldSystemFontOfSize(size));
    label.setBackgroundColor(ui::Color::clearColor());
    label.setTextColor(ui::Color::whiteColor());
    label.setShadowColor(ui::Color::colorWithWhite(0, 0.35));
    label.setShadowOffset({0, -1});
    label.setLineBreakMode(ui::LineBreakMode::TailTruncation);
}

}  // namespace

// ---- rows ----

KLKeyboardInsertModuleTableCell::KLKeyboardInsertModuleTableCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier) {
    styleLabel(textLabel(), 16);
    setBackgroundColor(ui::Color::clearColor());
}

void KLKeyboardInsertModuleTableCell::drawRect(ui::GraphicsContext& ctx, const ui::Rect& rect) {
    // The base class draws first so that the hairline lies on top of it.
    ui::TableViewCell::drawRect(ctx, rect);
    const ui::Rect b = bounds();
    ctx.saveGState();
    ctx.setStrokeColor(ui::Color::colorWithWhite(0, 0.3));
    ctx.setLineWidth(0.5);
    ctx.strokeLineSegments({{b.x(), b.maxY() - 1}, {b.maxX(), b.maxY() - 1}});
    ctx.restoreGState();
}

std::string KLKeyboardInsertModuleURLsTableCell::musicStoreLinkHost() {
    return os::Bundle::main().tableString("MusicStoreLinkHost", "URLs").value_or("");
}

KLKeyboardInsertModuleURLsTableCell::KLKeyboardInsertModuleURLsTableCell()
    : KLKeyboardInsertModuleTableCell(kReuseIdentifier),
      favIcon_(std::make_shared<ui::ImageView>(ui::Rect(10, 5, 16, 16))),
      siteDomain_(std::make_shared<ui::Label>(ui::Rect(30, 4, 260, 15))),
      sitePath_(std::make_shared<ui::Label>(ui::Rect(30, 21, 260, 12))) {
    favIcon_->setImage(ui::Image::imageNamed("favicon_default.png"));
    styleLabel(*siteDomain_, 14);
    styleLabel(*sitePath_, 11);
    sitePath_->setAutoresizingMask(ui::ViewAutoresizingFlexibleWidth);
    contentView().addSubview(favIcon_);
    contentView().addSubview(siteDomain_);
    contentView().addSubview(sitePath_);
}

void KLKeyboardInsertModuleURLsTableCell::prepareForReuse() {
    KLKeyboardInsertModuleTableCell::prepareForReuse();
    // A recycled cell still carries another site's icon, and the page sets an icon only when the
    // cache has one, so the default must be restored here.
    favIcon_->setImage(ui::Image::imageNamed("favicon_default.png"));
}

void KLKeyboardInsertModuleURLsTableCell::setURL(const std::string& url) {
    url_ = url;
    const std::string host = os::urlHost(url);
    std::string path;
    std::string query;
    splitPathAndQuery(url, &path, &query);
    const std::string store = musicStoreLinkHost();
    // With no store host configured this case is off and the URL is shown like any other.
    if (!store.empty() && host == store) {
        siteDomain_->setText(os::localized("iTunes Music Store"));
        // Shows the search words instead of the path: "term=blue%20sky" becomes "blue sky". A
        // query that cannot be decoded is shown as it is.
        std::string terms = os::replacingPercentEscapes(query).value_or(query);
        if (const size_t at = terms.find("term="); at != std::string::npos) {
            terms.erase(at, 5);
        }
        sitePath_->setText(terms);
        return;
    }
    siteDomain_->setText(host);
    sitePath_->setText(query.empty() ? path : path + "?" + query);
}

// ---- page ----

std::string KLKeyboardInsertModuleURLs::classTitle() {
    return os::localized("URLs");
}

bool KLKeyboardInsertModuleURLs::isPrivateHost(const std::string& rawHost) {
    std::string host = os::asciiLowercase(rawHost);
    // An IPv6 literal in a URL stands in brackets, which inet_pton does not accept.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The length tests demand at least one character before the suffix. An empty host counts as
    // private, too.
    if (host.empty() || host == "localhost" ||
        (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) ||
        (host.size() > 6 && host.compare(host.size() - 6, 6, ".local") == 0)) {
        return true;
    }
    std::array<unsigned char, 16> a{};
    if (inet_pton(AF_INET, host.c_str(), a.data()) == 1) {
        // The masks cover ranges of the second octet: after 172, 20 & 0xF0 gives 16 and matches
        // while 32 does not; after 100, the values 64 to 127 match.
        return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
               (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
               (a[0] == 100 && (a[1] & 0xC0) == 64);
    }
    if (inet_pton(AF_INET6, host.c_str(), a.data()) == 1) {
        static const std::array<unsigned char, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
        // An IPv4 address mapped into IPv6 is written out in dotted form and judged by the IPv4
        // rules above.
        const bool mapped = std::memcmp(a.data(), "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0;
        if (mapped) {
            char v4[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, a.data() + 12, v4, sizeof v4);
            return isPrivateHost(v4);
        }
        // Besides loopback and the all-zero address, this matches unique local addresses (first
        // byte 0xFC or 0xFD) and link-local ones (0xFE, then 0x80 to 0xBF).
        return a == loopback || a == std::array<unsigned char, 16>{} || (a[0] & 0xFE) == 0xFC ||
               (a[0] == 0xFE && (a[1] & 0xC0) == 0x80);
    }
    // A name without a dot is taken for a machine on the local network.
    return host.find('.') == std::string::npos;
}

std::string KLKeyboardInsertModuleURLs::favIconURLForURL(const std::string& url) {
    const std::string host = os::urlHost(url);
    if (host.empty() || isPrivateHost(host)) {
        return "";
    }
    // Only the host goes in, so all listed URLs of one site share a cache entry and a loader. An
    // empty result means that no icon is looked up.
    return "https://" + host + "/favicon.ico";
}

KLKeyboardInsertModuleURLs::KLKeyboardInsertModuleURLs(const ui::Rect& frame)
    : view_(std::make_shared<ui::TableView>(frame, ui::TableViewStyle::Plain)),
      urls_(KLURLsParser::sharedParser().storedURLStrings()) {
    view_->setSeparatorColor(ui::Color::colorWithWhite(1, 0.2));
    view_->setBackgroundColor(ui::Color::clearColor());
    view_->setRowHeight(kRowHeight);
    view_->setDataSource(this);
    view_->setDelegate(this);
}

KLKeyboardInsertModuleURLs::~KLKeyboardInsertModuleURLs() {
    view_->setDataSource(nullptr);
    view_->setDelegate(nullptr);
    // Cancelling may run a callback that erases from activeLoaders_. Moving the map out first
    // keeps that from disturbing the loop.
    auto loaders = std::move(activeLoaders_);
    for (auto& [url, loader] : loaders) {
        loader->cancel();
    }
}

int KLKeyboardInsertModuleURLs::tableViewNumberOfRowsInSection(ui::TableView&, int) {
    return static_cast<int>(urls_.size());
}

std::shared_ptr<ui::TableViewCell> KLKeyboardInsertModuleURLs::tableViewCellForRowAtIndexPath(
    ui::TableView& table, const ui::IndexPath& ip) {
    auto cell = std::dynamic_pointer_cast<KLKeyboardInsertModuleURLsTableCell>(
        table.dequeueReusableCellWithIdentifier(
            KLKeyboardInsertModuleURLsTableCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KLKeyboardInsertModuleURLsTableCell>();
    }
    if (ip.row() < 0 || static_cast<size_t>(ip.row()) >= urls_.size()) {
        return cell;
    }
    const std::string& url = urls_[static_cast<size_t>(ip.row())];
    const std::string favIconURL = favIconURLForURL(url);
    if (!favIconURL.empty()) {
        bool cached = false;
        bool expired = false;
        auto icon =
            KLDataCacheImages::defaultCache()->favIconWithURL(favIconURL, &cached, &expired);
        // Loads when the cache knows nothing of the icon or its entry has expired. A cached entry
        // without an image is not asked for again until it expires, and an expired icon is still
        // shown while its replacement loads.
        if (((!icon && !cached) || expired) && !activeLoaders_.contains(favIconURL)) {
            auto loader = LKURLLoader::initWithURL(favIconURL);
            // The image cache has already decided that a new copy is needed, so a locally cached
            // response must not answer.
            loader->request().setCachePolicy(LKURLRequestCachePolicy::ReloadIgnoringLocalCacheData);
            loader->setReturnData(true);
            // Comes back as the first parameter of the success callback, ahead of the data, and
            // tells favIconLoaded which entry to finish.
            loader->addArgument(os::Value(favIconURL));
            // Captured weakly so that the callbacks can detect a destroyed page without prolonging
            // the token's life.
            std::weak_ptr<bool> alive = alive_;
            loader->setTarget(alive_, [this, alive](const os::Array& parameters) {
                if (alive.lock() && parameters.size() >= 2) {
                    favIconLoaded(parameters[0].toString(), parameters[1]);
                }
            });
            loader->setFailureTarget(alive_, [this, alive, favIconURL](const auto&) {
                if (alive.lock()) {
                    activeLoaders_.erase(favIconURL);
                }
            });
            // Registered before connecting, so a callback that runs during connect finds the entry
            // and can erase it.
            activeLoaders_[favIconURL] = loader;
            loader->connect();
        }
        if (icon) {
            cell->favIcon().setImage(icon);
        }
    }
    cell->setURL(url);
    return cell;
}

void KLKeyboardInsertModuleURLs::favIconLoaded(const std::string& url, const os::Value& data) {
    // Missing or undecodable data leaves the cache untouched. The loader is released either way,
    // so a later request for the row may try again.
    if (const os::Data* bytes = data.getData()) {
        if (auto image = ui::Image::imageWithData(*bytes)) {
            (void)KLDataCacheImages::defaultCache()->addFavIcon(image, url);
        }
    }
    activeLoaders_.erase(url);
}

void KLKeyboardInsertModuleURLs::tableViewDidSelectRowAtIndexPath(ui::TableView& table,
                                                                  const ui::IndexPath& ip) {
    // Without a keyboard or with a row out of range nothing is inserted, but the row is still
    // deselected.
    if (ip.row() >= 0 && static_cast<size_t>(ip.row()) < urls_.size() && keyboard()) {
        keyboard()->insertText(urls_[static_cast<size_t>(ip.row())]);
    }
    table.deselectRowAtIndexPath(ip, true);
}
