/*
 * Serves a fixed set of HTML pages and notes the path and query of each GET before answering it.
 * start() registers one catch-all handler, binds, and listens on a thread; the handler looks the
 * path up in pages(), with a Polish variant of the front page, and falls back to a 404 page.
 * Handler threads and requests() share requests_ under mutex_. The record outlives stop(), which
 * ends and joins the listener.
 */
#include "testing/helpsite/HelpSite.h"

#include <httplib.h>

#include <chrono>
#include <map>

namespace vorlan::testing {

namespace {

std::string page(const std::string &title, const std::string &body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:sans-serif;margin:16px;color:#2b2b3a;background:#fff}"
           "@media (prefers-color-scheme: dark){body{color:#e6e4ee;background:#1c1b24}}"
           "h1{font-size:20px;color:#6a3fd0}details{margin:8px 0}a{color:#2f80ed}</style></head><body>" +
           body + "</body></html>";
}

// Kept out of pages() because it shares the path "/" with the English edition. The element ids
// match that edition's, so a link to #faqs works in both.
const std::string &polishFaq() {
    static const std::string faq = page(
        "Pomoc VORLAN VPN",
        "<h1 id=\"faqs\">Najczęstsze pytania</h1>"
        "<details open><summary>Dlaczego połączenie się nie udaje?</summary><p>Spróbuj innego protokołu lub "
        "lokalizacji. Jeśli to nie pomaga, napisz do pomocy technicznej.</p></details>"
        "<details><summary>Którego protokołu użyć?</summary><p>Automatyczny wybór dobiera najlepszy dla "
        "twojej sieci.</p></details>"
        "<details><summary>Czy mogę używać VORLAN VPN na innych urządzeniach?</summary><p>Tak, zaloguj się "
        "tym samym kontem.</p></details>"
        "<p><a id=\"support\" href=\"/Home/Support\">Centrum pomocy</a> · "
        "<a id=\"external\" href=\"https://elsewhere.invalid/page\">Strona partnera</a></p>");
    return faq;
}

// Looked up by exact path, so /signin/ does not find /signin. /callback has no entry: a client
// that follows the Continue link instead of catching it gets the 404 page. The .invalid domain is
// reserved and never resolves, so the partner link reaches no real site.
const std::map<std::string, std::string> &pages() {
    static const std::map<std::string, std::string> table{
        {"/",
         page("Vorlan VPN Help",
              "<h1 id=\"faqs\">Frequently asked questions</h1>"
              "<details open><summary>Why does my connection fail?</summary><p>Try another protocol or "
              "location. If it keeps failing, open a support ticket.</p></details>"
              "<details><summary>Which protocol should I use?</summary><p>Automatic picks the best one for "
              "your network.</p></details>"
              "<details><summary>Can I use Vorlan VPN on other devices?</summary><p>Yes, sign in with the "
              "same account.</p></details>"
              "<p><a id=\"support\" href=\"/Home/Support\">Support centre</a> · "
              "<a id=\"external\" href=\"https://elsewhere.invalid/page\">Partner page</a></p>")},
        {"/Home/Support", page("Support centre", "<h1>Support centre</h1><p>We answer within a day.</p>")},
        {"/hc/en-us", page("Help centre", "<h1>Help centre</h1><p>Articles on connecting and protocols.</p>")},
        {"/Home/LiveChat", page("Live chat", "<h1>Live chat</h1><p>An agent will be with you shortly.</p>")},
        {"/signin", page("Sign in", "<h1>Sign in</h1><a id=\"continue\" href=\"/callback?code=help-code\">"
                                    "Continue</a>")},
    };
    return table;
}

} // namespace

// Defined here, where SSLServer is a complete type; the header just declares it, and unique_ptr
// needs the whole type to delete it.
HelpSite::HelpSite() = default;

HelpSite::~HelpSite() {
    stop();
}

// Call stop() before starting again, since assigning to a thread_ that is still joinable ends the
// process.
bool HelpSite::start(const TestPki &pki, int port) {
    auto server = std::make_unique<httplib::SSLServer>(pki.serverCertPath.c_str(), pki.serverKeyPath.c_str());
    if (!server->is_valid()) return false;
    server->Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
        std::string query;
        // The parameters come sorted by key and already decoded, so /?locale=pl&a=1 is recorded as
        // /?a=1&locale=pl.
        for (const auto &[key, value] : req.params)
            query += (query.empty() ? "" : "&") + key + "=" + value;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(query.empty() ? req.path : req.path + "?" + query);
        }
        // The app's pages carry its language; the FAQ has a Polish edition.
        if (req.path == "/" && req.get_param_value("locale").rfind("pl", 0) == 0) {
            res.set_content(polishFaq(), "text/html; charset=utf-8");
            return;
        }
        const auto found = pages().find(req.path);
        if (found == pages().end()) {
            res.status = 404;
            res.set_content(page("Not found", "<h1>Not found</h1>"), "text/html; charset=utf-8");
            return;
        }
        res.set_content(found->second, "text/html; charset=utf-8");
    });
    // bind_to_port reports success as a bool, mapped here to the port or -1 so that one check
    // covers both ways.
    const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                                : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return false;
    port_ = bound;
    // Stored only after a successful bind, so stop() has nothing to do after a failed one.
    server_ = std::move(server);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->is_running();
}

void HelpSite::stop() {
    if (!server_) return;
    server_->stop();
    // The thread works through server_, so it is joined before the reset.
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

std::vector<std::string> HelpSite::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace vorlan::testing
