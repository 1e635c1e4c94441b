#pragma once

// Serves fixed pages on 127.0.0.1 from a thread of its own (tests and the demo).

#include <utility>  // before Boost.Asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltrax::test {

namespace http = boost::beast::http;

class PageServer {
public:
    struct Page {
        std::string contentType;  // none sent when empty
        std::string body;
        // How long the answer is held back: a page that is still loading.
        std::chrono::milliseconds delay{0};
        // Further response headers ("Content-Disposition", ...).
        std::vector<std::pair<std::string, std::string>> headers{};
        // The status answered (a 204 has no document).
        http::status status = http::status::ok;
    };

    explicit PageServer(unsigned short port = 0)
        : m_acceptor(m_ioc, {boost::asio::ip::make_address("127.0.0.1"), port}) {
        accept();
        m_thread = std::thread([this] { m_ioc.run(); });
    }
    ~PageServer() {
        m_ioc.stop();
        m_thread.join();
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    void add(const std::string& path, std::string contentType, std::string body,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0),
             std::vector<std::pair<std::string, std::string>> headers = {}) {
        std::lock_guard lock(m_mutex);
        m_pages[path] = {std::move(contentType), std::move(body), delay, std::move(headers)};
    }
    void add(const std::string& path, Page page) {
        std::lock_guard lock(m_mutex);
        m_pages[path] = std::move(page);
    }
    // How many requests asked for this target (path and query), or for any
    // target starting with it when `prefix`. Requests other than GET count
    // under their method: "POST /form?t=1".
    int hits(const std::string& target, bool prefix = false) {
        std::lock_guard lock(m_mutex);
        int count = 0;
        for (const auto& [asked, times] : m_hits) {
            if (asked == target || (prefix && asked.rfind(target, 0) == 0)) {
                count += times;
            }
        }
        return count;
    }
    // When the target was first asked for, if it was.
    std::optional<std::chrono::steady_clock::time_point> firstHit(const std::string& target) {
        std::lock_guard lock(m_mutex);
        const auto it = m_firstHit.find(target);
        return it == m_firstHit.end() ? std::nullopt : std::optional(it->second);
    }
    // Told every request's target as it comes (from the server's thread).
    void onRequest(std::function<void(const std::string&)> listener) {
        std::lock_guard lock(m_mutex);
        m_onRequest = std::move(listener);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + path;
    }

private:
    using tcp = boost::asio::ip::tcp;

    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(tcp::socket s, PageServer& server) : socket(std::move(s)), owner(server) {}
        void start() {
            auto self = shared_from_this();
            http::async_read(socket, buffer, request,
                             [self](boost::beast::error_code ec, std::size_t) {
                                 if (ec) {
                                     return;
                                 }
                                 self->respond();
                             });
        }
        void respond() {
            std::string path(request.target());
            if (auto query = path.find('?'); query != std::string::npos) {
                path.resize(query);
            }
            Page page;
            bool found = false;
            {
                std::lock_guard lock(owner.m_mutex);
                std::string target(request.target());
                if (request.method() != http::verb::get) {
                    target = std::string(request.method_string()) + " " + target;
                }
                ++owner.m_hits[target];
                if (owner.m_onRequest) {
                    owner.m_onRequest(target);
                }
                owner.m_firstHit.try_emplace(target, std::chrono::steady_clock::now());
                if (auto it = owner.m_pages.find(path); it != owner.m_pages.end()) {
                    page = it->second;
                    found = true;
                }
            }
            response.version(request.version());
            response.result(found ? page.status : http::status::not_found);
            // A page without a type is served without one: the browser sniffs it.
            if (!found || !page.contentType.empty()) {
                response.set(http::field::content_type, found ? page.contentType : "text/plain");
            }
            response.set(http::field::cache_control, "no-store");
            for (const auto& [name, value] : page.headers) {
                response.set(name, value);
            }
            response.body() = !found                                    ? "not found"
                              : page.status == http::status::no_content ? ""
                                                                        : page.body;
            response.keep_alive(false);
            response.prepare_payload();
            if (page.delay.count() > 0) {
                timer.expires_after(page.delay);
                timer.async_wait([self = shared_from_this()](boost::beast::error_code ec) {
                    if (!ec) {
                        self->write();
                    }
                });
                return;
            }
            write();
        }
        void write() {
            auto self = shared_from_this();
            http::async_write(socket, response, [self](boost::beast::error_code, std::size_t) {
                boost::beast::error_code ignored;
                self->socket.shutdown(tcp::socket::shutdown_both, ignored);
            });
        }
        tcp::socket socket;
        boost::asio::steady_timer timer{socket.get_executor()};
        PageServer& owner;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::response<http::string_body> response;
    };

    void accept() {
        m_acceptor.async_accept([this](boost::beast::error_code ec, tcp::socket socket) {
            if (!ec) {
                std::make_shared<Connection>(std::move(socket), *this)->start();
            }
            accept();
        });
    }

    boost::asio::io_context m_ioc;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, Page> m_pages;
    std::map<std::string, int> m_hits;
    std::map<std::string, std::chrono::steady_clock::time_point> m_firstHit;
    std::function<void(const std::string&)> m_onRequest;
};

}  // namespace veltrax::test
