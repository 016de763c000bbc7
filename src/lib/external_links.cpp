/*
 * Opens allow-listed links in the system browser and downloads plugin pages with their sheets and
 * scripts. A link passes checked_external_link before open_with_system starts xdg-open with the
 * parsed form. For plugins, fetch_plugin_page records the address class its connection reached,
 * and fetch_plugin_resource uses that record to decide which peers a sheet or script of the page
 * may come from. The page must therefore be fetched first; otherwise only public addresses are
 * accepted for its resources. The record is shared between threads under g_pages_mutex.
 */
#include "lib/external_links.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>

#include "common/app_config.h"
#include "common/app_settings.h"
#include "common/http.h"
#include "common/net_address.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/text.h"
#include "lib/commands.h"

// POSIX leaves the declaration of this variable to the program. It hands the current environment
// on to the child.
extern char** environ;

namespace quorvex::shell {

Result<void> from_json(const json::Raw& raw, LinkAllowEntry& out) {
    return json::Record(raw, "LinkAllowEntry").required("host", out.host).optional("pathPrefix", out.pathPrefix).done();
}

Result<std::vector<LinkAllowEntry>> external_link_allow_list() {
    // A missing setting reads as an empty list, which allows no link at all. A malformed one is an
    // error, not an empty list.
    auto list = json::read<std::vector<LinkAllowEntry>>(app_setting("externalLinkAllowList").value_or("[]"));
    if (!list) return err("externalLinkAllowList setting is invalid: " + list.error());
    return list;
}

bool link_allowed(const url::Url& link, const std::vector<LinkAllowEntry>& allow) {
    if (link.scheme != "https" || !link.host || link.host->empty()) return false;
    for (const auto& entry : allow) {
        if (entry.host != *link.host) continue;
        if (!entry.pathPrefix || link.path.rfind(*entry.pathPrefix, 0) == 0) return true;
    }
    return false;
}

Result<url::Url> checked_external_link(std::string_view text) {
    constexpr std::string_view kRefused = "该外部链接不在 Quorvex 的允许列表中";
    // Spaces and control characters are refused in the raw text, before the parser could strip or
    // encode them. The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would
    // be negative and would count as control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return err(std::string(kRefused));
    auto link = url::parse(text);
    if (!link) return err("链接格式无效");
    auto allow = external_link_allow_list();
    if (!allow) return err(allow.error());
    if (!link_allowed(*link, *allow)) return err(std::string(kRefused));
    return link;
}

Result<void> open_with_system(const url::Url& link) {
    char program[] = "xdg-open";
    // The serialisation: never the caller's text, which the parser may have read otherwise.
    std::string arg = link.href;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself and need not set errno, unlike waitpid below.
    // The link is passed as one argument with no shell in between, so its characters are not
    // interpreted by one.
    int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (rc != 0) return err("无法打开浏览器：" + os_error_text(rc));
    int status = 0;
    // Waits for xdg-open to end, which also reaps the child. A signal may interrupt the wait, and
    // then it is simply repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return err("无法打开浏览器：" + last_os_error_text());
    }
    // Death by a signal has no exit status, so it is tested first and counts as a failure like a
    // nonzero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err("系统没有成功打开浏览器");
    return {};
}

namespace {

// What each plugin page's own fetch connected to, newest last: the class its sheets and
// scripts may share.
constexpr std::size_t kRememberedPages = 64;
std::mutex g_pages_mutex;
std::deque<std::pair<std::string, net::AddressClass>> g_pages;

void remember_page(const std::string& href, net::AddressClass cls) {
    std::lock_guard lock(g_pages_mutex);
    // Removing the old record first keeps one per address and makes a page fetched again the
    // newest. With 64 pages remembered, a new one pushes out the oldest.
    std::erase_if(g_pages, [&](const auto& p) { return p.first == href; });
    g_pages.emplace_back(href, cls);
    if (g_pages.size() > kRememberedPages) g_pages.pop_front();
}

std::optional<net::AddressClass> remembered_page(std::string_view address) {
    // Records are keyed by the parser's serialised form, so the address goes through the same
    // parser before it is compared.
    auto link = url::parse(address);
    if (!link) return std::nullopt;
    std::lock_guard lock(g_pages_mutex);
    for (const auto& [href, cls] : g_pages)
        if (href == link->href) return cls;
    return std::nullopt;
}

struct PluginDownload {
    std::string href;
    http::Client::Download d;
};

// An error here means a bad address or a client that could not be built. A failed transfer still
// returns a value, with the failure inside `d`, so callers can tell a refused peer from other
// failures.
Result<PluginDownload> plugin_download(std::string_view address, std::function<bool(const sockaddr&)> allow_peer) {
    auto link = url::parse(address);
    if (!link) return err("插件地址格式无效");
    if (link->scheme != "http" && link->scheme != "https") return err("只支持 HTTP(S) 插件");
    std::string agent = std::string(kAppConfig.productName) + "/" + kAppConfig.version + "/PluginRuntime";
    auto client = http::Client::build(
        {.timeout = std::chrono::seconds(15), .user_agent = agent, .allow_peer = std::move(allow_peer)});
    if (!client) return err("无法创建插件请求：" + client.error());
    return PluginDownload{link->href, client->download({.url = link->href}, kPluginPageLimit)};
}

// Turns the outcome of a download into text or a message for the user. The body is moved out on
// success, so call it once per download.
Result<std::string> plugin_text(http::Client::Download& d) {
    using F = http::Client::Download::Failure;
    switch (d.failure) {
        case F::none: break;
        case F::request:
        case F::refused_peer: return err("读取插件失败：" + d.error);
        case F::too_large: return err("插件页面超过 8 MB，已停止载入");
        case F::body: return err("读取插件内容失败：" + d.error);
    }
    if (!text::is_valid_utf8(d.body)) return err("插件页面不是有效的 UTF-8 文本");
    return std::move(d.body);
}

std::string endpoint_text(const net::Endpoint& e) {
    // A colon inside the address marks IPv6, which needs brackets to keep the port apart: "::1"
    // with port 80 becomes "[::1]:80".
    const bool v6 = e.address.find(':') != std::string::npos;
    return (v6 ? "[" + e.address + "]" : e.address) + ":" + std::to_string(e.port);
}

}  // namespace

Result<std::string> fetch_plugin_page(std::string_view address) {
    // Every address allowed, but checked all the same: the connection is direct, so the
    // address remembered is the page's own, never a proxy's.
    auto fetched = plugin_download(address, [](const sockaddr&) { return true; });
    if (!fetched) return err(fetched.error());
    // Recorded before the text is checked, so a page that arrives but is not valid UTF-8 is still
    // remembered.
    if (fetched->d.ok()) remember_page(fetched->href, net::endpoint_class(fetched->d.head.peer));
    return plugin_text(fetched->d);
}

std::optional<net::AddressClass> plugin_page_class(std::string_view address) { return remembered_page(address); }

bool plugin_resource_allowed(net::AddressClass resource, std::optional<net::AddressClass> page) {
    // An empty optional never equals a class, so without a known page class only a public resource
    // passes.
    return resource == net::AddressClass::Public || resource == page;
}

Result<std::optional<std::string>> fetch_plugin_resource(std::string_view address, std::string_view page) {
    const std::optional<net::AddressClass> page_class = remembered_page(page);
    // The decision uses the address of the peer, not the host name in the link. A peer whose
    // endpoint cannot be read is refused.
    auto fetched = plugin_download(address, [page_class](const sockaddr& peer) {
        auto endpoint = net::endpoint_of(peer);
        return endpoint && plugin_resource_allowed(net::endpoint_class(*endpoint), page_class);
    });
    if (!fetched) return err(fetched.error());
    // A refused peer is no error: it gives an empty optional and a line on standard error, so the
    // page can go on without that resource.
    if (fetched->d.failure == http::Client::Download::Failure::refused_peer) {
        const net::Endpoint& at = fetched->d.refused;
        std::fprintf(stderr, "Quorvex plugin: %s left out: it is on a %s address (%s), its page on %s\n",
                     fetched->href.c_str(), std::string(net::class_name(net::endpoint_class(at))).c_str(),
                     endpoint_text(at).c_str(),
                     page_class ? ("a " + std::string(net::class_name(*page_class)) + " one").c_str()
                                : "no address of its own");
        return std::optional<std::string>();
    }
    auto text = plugin_text(fetched->d);
    if (!text) return err(text.error());
    return std::optional<std::string>(std::move(*text));
}

namespace {

QUORVEX_COMMAND(open_external_url) {
    QV_ARG(std::string, text, args.required<std::string>("url"));
    QV_ARG(url::Url, link, checked_external_link(text));
    // Waiting for xdg-open blocks, so it runs on a blocking thread with its own copy of the link,
    // while this handler waits for the result.
    auto opened = rt::Runtime::shared().spawn_blocking([link] { return open_with_system(link); }).get();
    if (!opened) return err(opened.error());
    return Answer(nullptr);
}

// With `page`, a sheet or script of that page (its address, "" for a page of no address):
// null when its address is refused.
QUORVEX_COMMAND(fetch_plugin_source) {
    QV_ARG(std::string, address, args.required<std::string>("url"));
    QV_ARG(std::optional<std::string>, page, args.optional<std::string>("page"));
    if (page) {
        auto got = rt::Runtime::shared()
                       .spawn_blocking([address, page = *page] { return fetch_plugin_resource(address, page); })
                       .get();
        if (!got) return err(got.error());
        // The outer result has been checked above. The inner optional is empty for a refused
        // address, which is answered with null.
        return *got ? Answer(json::Value(std::move(**got))) : Answer(nullptr);
    }
    auto text = rt::Runtime::shared().spawn_blocking([address] { return fetch_plugin_page(address); }).get();
    if (!text) return err(text.error());
    return Answer(json::Value(std::move(*text)));
}

}  // namespace
}  // namespace quorvex::shell
