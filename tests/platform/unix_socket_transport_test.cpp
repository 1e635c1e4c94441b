// Veltrax's side of veltrax-browser's private socket, against a server of the test's own.
#include "platform/cdp/unix_socket_transport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace veltrax::platform::cdp {
namespace {

class UnixSocketTransportTest : public ::testing::Test {
protected:
    // Binds and listens on a socket file in the test's temporary folder before any test connects,
    // so the transport finds a listener waiting; with a backlog of 4, a connect can complete
    // before the test calls accept.
    UnixSocketTransportTest() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path holds, so the zero-initialised last byte
        // always ends the path.
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
    }
    ~UnixSocketTransportTest() override { ::close(m_listener); }

    std::unique_ptr<Transport> connect() {
        // The factory returns a callable that opens the connection; on failure this returns null
        // after the expectation has already failed.
        auto opened = unixSocketFactory(m_path)();
        EXPECT_TRUE(opened.ok());
        return opened.ok() ? std::move(*opened) : nullptr;
    }
    int accept() { return ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC); }
    static void say(int fd, const std::string& bytes) {
        // MSG_NOSIGNAL keeps a send to a peer that has closed from raising SIGPIPE; a short send
        // fails the test at once.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    test::TempFolder m_folder;
    // Built from m_folder, which is declared above it and so is constructed first.
    std::string m_path = m_folder.file("browser.sock");
    int m_listener = -1;
    std::vector<std::string> m_heard;
    // Every whole message the transport delivers is appended to m_heard, which the tests compare
    // at the end.
    MessageSink m_sink = [this](std::string&& message) { m_heard.push_back(std::move(message)); };
};

TEST_F(UnixSocketTransportTest, TurnedAwayItSaysWhichProgramHoldsTheBrowserHoweverItLearnsIt) {
    // Messages end with a NUL byte; in the expected description the three question marks stand
    // where the name's escaped control character and accented letter were, and the numeric pid is
    // added in parentheses.
    const std::string refusal = std::string(R"({"error":{"code":-32000,"message":"held"},)") +
                                R"("heldBy":{"name":"node\u0007\u00e9","pid":4242}})" + '\0';
    const std::string heldBy = "the browser is held by another program: node??? (pid 4242)";
    {
        // It reads the refusal before sending anything.
        auto transport = connect();
        const int server = accept();
        say(server, refusal);
        ::close(server);
        const auto pumped = transport->pump(0, m_sink);
        ASSERT_FALSE(pumped.ok());
        EXPECT_EQ(pumped.failure().number, kHeldByAnother);
        EXPECT_EQ(pumped.failure().description, heldBy);
    }
    {
        // Its first call finds the connection closed, the refusal still unread.
        auto transport = connect();
        // Pumped before the server accepts, the transport has nothing to read and still reports
        // success.
        ASSERT_TRUE(transport->pump(0, m_sink).ok());
        const int server = accept();
        say(server, refusal);
        ::close(server);
        // The send is expected to succeed although the server has already closed; the refusal
        // shows only on the following pump.
        ASSERT_TRUE(transport->send(R"({"id":1,"method":"Target.getTargets"})", 0).ok());
        const auto pumped = transport->pump(0, m_sink);
        ASSERT_FALSE(pumped.ok());
        EXPECT_EQ(pumped.failure().number, kHeldByAnother);
        EXPECT_EQ(pumped.failure().description, heldBy);
    }
    {
        // A holder whose pid is not known is still a holder.
        auto transport = connect();
        const int server = accept();
        // A pid that is not a number leaves the parentheses out of the description, as the
        // expectation below shows.
        say(server, std::string(R"({"heldBy":{"name":"node","pid":"x"}})") + '\0');
        ::close(server);
        const auto pumped = transport->pump(0, m_sink);
        ASSERT_FALSE(pumped.ok());
        EXPECT_EQ(pumped.failure().description, "the browser is held by another program: node");
    }
    // None of the refusals reached the sink.
    EXPECT_TRUE(m_heard.empty());
}

TEST_F(UnixSocketTransportTest, MessagesComeOutWholeHoweverTheyArriveAndOnlyTheFirstCanRefuse) {
    auto transport = connect();
    const int server = accept();
    const std::string stream = std::string(R"({"id":1,"result":{}})") + '\0' +
                               R"({"heldBy":{"name":"x","pid":1}})" + '\0' + R"({"method":"A"})" +
                               '\0';
    // Each byte arrives alone and is pumped at once, so a message is built up over many reads; the
    // heldBy object in the second message reaches the sink as an ordinary message because it is
    // not the first.
    for (const char byte : stream) {
        say(server, std::string(1, byte));
        ASSERT_TRUE(transport->pump(0, m_sink).ok());
    }
    ::close(server);
    EXPECT_EQ(m_heard, (std::vector<std::string>{R"({"id":1,"result":{}})",
                                                 R"({"heldBy":{"name":"x","pid":1}})",
                                                 R"({"method":"A"})"}));
}

}  // namespace
}  // namespace veltrax::platform::cdp
