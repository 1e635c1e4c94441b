#pragma once

// The browser as Veltrax knows it: every window target with its address,
// title, opener, handle and the kind of its document, kept up to date from
// the DevTools events of one browser-level connection. It does no I/O: it
// takes the messages that arrive, hands out the messages to send, and
// answers the pass's questions from what it holds.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/browser_windows.h"

namespace veltrax::platform::cdp {

using Json = nlohmann::json;

struct TableLimits {
    // Calls the browser answers itself; no answer by then means it is stuck.
    std::int64_t browserCallMs = 2000;
    // How long a page has, once asked, to answer what its document is;
    // after that the HTML test counts as failed, as for any page that does
    // not answer.
    std::int64_t pageAnswerMs = 300;
    // How long a late page answer is still taken.
    std::int64_t pageCallForgetMs = 10000;
    // Checking the table against the browser's own list.
    std::int64_t reconcileMs = 5000;
    // How long a gone target's handle is kept in case it comes back.
    std::int64_t forgetGoneMs = 60000;
    // Targets kept at most; more windows than this are left out (and said
    // so) until some go.
    std::size_t maxTargets = 20000;
    // Nesting deeper than this is not a DevTools message.
    int maxDepth = 32;
    // Protocol errors taken as passing (a document in mid-navigation) before
    // the page counts as showing no document.
    int askAgain = 3;
    // Learn what a document is from its response and commit as the browser
    // tells them, instead of waiting for an answer to a question about the
    // page's frame, which a busy page gives late. The question stays as the
    // fallback. Off only to measure the difference.
    bool commitSignals = true;
    // Every new target waits for Veltrax before it runs, and a pop-up's
    // document is held at its response where the program would close the
    // window, so that none of its script runs. Off: pop-ups are closed once
    // their document commits (kept to measure the difference). A held
    // response goes on once a pass that saw it held is over without closing
    // the window, however late that pass comes: a busy machine never lets a
    // pop-up's script run. The opener is not held meanwhile.
    bool holdPopups = true;
    // Every page reports the links the user follows (see user_action.h), so
    // that a window the user asked for is never taken for a pop-up.
    bool watchUserActions = true;
    // How long a report of the user's press on a link is good for.
    std::int64_t userActionMs = 2000;
    // How long a new target may go without the session the browser attaches
    // by itself before Veltrax attaches to it the ordinary way.
    std::int64_t autoAttachWaitMs = 1000;
};

// What a window's document is, as a pass sees it. Only the browser says it
// (the document's response, its commit, its record of the page's frame),
// never the page's own script, and nothing is decided before the page was
// asked: until then the window is left for a later pass.
enum class DocumentKind {
    Pending,  // not known yet: leave the window for a later pass
    Html,
    NotHtml,
    // Asked, and the page answered nothing in time (a dialog holds it): the
    // HTML test could not be evaluated.
    Unanswered,
    None,  // no document: the target is gone or closing
};

class TargetTable {
public:
    explicit TargetTable(TableLimits limits = {});

    // A connection is open: discovery and the first reconciliation are asked.
    void connectionOpened(std::int64_t nowMs);
    // The connection is gone: everything in flight is forgotten; targets keep
    // their handles until the next connection says whether they still exist.
    void connectionLost(std::int64_t nowMs);
    // The first announcement of every target is complete.
    bool ready() const { return m_ready; }
    // True once per connection, when it became ready: the browser has told
    // every window it shows. Those windows are left to no pass until a
    // policy lists them among the good windows.
    bool takeJoined() { return std::exchange(m_joined, false); }

    // One message from the browser. False when it is not a DevTools message
    // or the browser goes beyond what a browser does; the connection must go.
    bool receive(std::string_view text, std::int64_t nowMs);
    // A message too large to read, of which only its size and first bytes
    // are known; false as for receive().
    bool skipped(std::uint64_t size, std::string_view start, std::int64_t nowMs);
    // What the link leaves out, each said once per connection, oldest first.
    std::vector<std::string> takeNotes();
    // False when a call to the browser went unanswered too long while the
    // browser said nothing at all.
    bool poll(std::int64_t nowMs);
    // Bytes arrived from the browser, whole messages or not.
    void heard(std::int64_t nowMs) { m_lastHeardMs = nowMs; }
    // When the browser last sent anything (or the connection opened).
    std::int64_t lastHeardMs() const { return m_lastHeardMs; }
    // Messages to send, oldest first.
    std::vector<std::string> takeOutgoing();
    // Whether a pass should run now; taking it clears it.
    bool takePassWanted();
    bool passWanted() const { return m_passWanted; }

    // The open windows in the order they were first seen.
    std::vector<std::pair<WindowHandle, std::string>> windows() const;
    bool isOpen(const std::string& targetId) const;
    Result<std::string> url(const std::string& targetId) const;
    Result<std::string> title(const std::string& targetId) const;
    Result<bool> hasOpener(const std::string& targetId) const;
    // No page opened it: no opener, or the user followed a link to it.
    bool openedByUser(const std::string& targetId) const;
    DocumentKind document(const std::string& targetId, std::int64_t nowMs) const;
    // The hold a pass sees when it reads the document now (0: none to see).
    std::uint64_t heldForPass(const std::string& targetId, std::int64_t nowMs) const;
    // A pass that saw `hold` is over. If the window is still held by it, the
    // pass spared it, and its document goes on.
    void passOver(const std::string& targetId, std::uint64_t hold, std::int64_t nowMs);
    // Stops loading and closes; the window is gone for every later walk.
    void stop(const std::string& targetId, std::int64_t nowMs);
    void close(const std::string& targetId, std::int64_t nowMs);

    // The program's policy: which pop-ups' documents may be held. Held ones
    // it now spares go on at once.
    void setPolicy(const PopupPolicy& policy, std::int64_t nowMs);
    // Pop-up documents held now, waiting for the pass.
    std::size_t held() const;

    std::size_t size() const { return m_targets.size(); }
    std::size_t callsInFlight() const { return m_calls.size(); }

private:
    // What is known of the document a window shows, learnt afresh for every
    // address: from the browser's report of the document (its response, the
    // page's commit) or from its answer to a question about the page's frame.
    struct DocumentProbe {
        enum class Phase {
            Unknown,     // nothing learnt yet
            Asking,      // a question is out
            AskAgain,    // the question failed: no document until it is asked again
            Answered,    // `kind` is the question's answer
            Reported,    // `kind` is the browser's report
            Held,        // a dialog holds the page, which can answer nothing: Unanswered
            NoDocument,  // the target is gone, closing or crashed, or has no session
        };
        // The browser's last report of a document in the main frame: its
        // address without the fragment, and its type.
        struct Report {
            std::string url;
            std::string type;
        };

        Phase phase = Phase::Unknown;
        DocumentKind kind = DocumentKind::Pending;  // when Answered or Reported
        int errors = 0;
        std::int64_t askedAtMs = 0;  // when the question went out
        std::int64_t askAgainAtMs = 0;
        std::optional<Report> report;

        // A document that nothing is known of yet; what the browser reported
        // stays, so that a report that came first is still taken.
        void restart();
        bool known() const { return phase == Phase::Answered || phase == Phase::Reported; }
    };

    // A pop-up's document response, held until the pass closes the window
    // or a pass that saw it spared it.
    struct Hold {
        std::string requestId;
        std::string session;
        std::string url;
        std::uint64_t serial = 0;  // never the same for two holds
        // Held only while it cannot be decided yet whether the user asked for
        // the window: its type does not say whether it is a page, so once
        // that is decided it goes on with the page's script kept off.
        bool untyped = false;
    };

    // A link the user pressed in a page, as the page's own watch reported it.
    struct Press {
        std::int64_t context = 0;  // the world of the frame it was pressed in
        std::uint64_t number = 0;
        std::uint64_t order = 0;  // of arrival, over all pages
        std::string url;          // without its fragment
        std::int64_t atMs = 0;
        bool confirmed = false;  // no handler of the page stopped the link
    };

    // A new window's first moments: who asked for it, and what it shows
    // before it commits a real document.
    struct Start {
        std::int64_t seenMs = 0;  // first seen on this connection
        // Its opener's reports up to its creation may not all be in yet.
        bool checking = false;
        bool barrierAnswered = false;
        // The reports that had arrived when the opener answered after this
        // window's creation: those are the ones that can be of this window.
        std::uint64_t pressesBefore = 0;
        // What it asked for so far, without fragments (a few only).
        std::vector<std::string> addresses;
        // A document request under way, and what its opener wrote into it.
        std::string requestId;
        std::string requestUrl;
        std::string writtenUrl;
        // When a response of its went on that it has not committed (nor
        // saved) yet.
        std::int64_t letGoMs = 0;
        // That response is no page (a PDF, an image): the window shows it
        // next, however long a busy browser takes to.
        bool otherOnItsWay = false;
        bool toldUndecided = false;

        // A response of its went on at nowMs: its time as undecided counts anew.
        void wentOn(std::int64_t nowMs, bool other = false) {
            letGoMs = nowMs;
            otherOnItsWay = other;
            toldUndecided = false;
        }
        // It shows a document of its own, or stopped asking for one.
        void requestOver() {
            requestId.clear();
            requestUrl.clear();
            otherOnItsWay = false;
        }
    };

    struct Target {
        WindowHandle handle = 0;
        bool live = false;
        bool seenThisConnection = false;
        bool closing = false;
        bool malformed = false;
        bool opener = false;
        std::string openerId;  // the page that opened it, when the browser says
        // The browser says the page that opened it holds no handle to it.
        bool noOpenerAccess = false;
        bool byUser = false;  // the user followed a link to it
        bool atJoin = false;  // shown when the link joined, not yet a good window
        // Its page's script is kept off until its commit says what it is.
        bool scriptsOff = false;
        std::int64_t goneAtMs = 0;
        std::string url;
        std::string title;
        std::uint64_t navigation = 0;
        std::string session;
        bool attaching = false;
        // When it was first seen without a session on this connection.
        std::int64_t unattachedSinceMs = 0;
        std::optional<Hold> hold;
        DocumentProbe probe;
        Start start;
        std::vector<Press> presses;  // of links in this page, newest last

        // The session and all that was learnt of the document go: they
        // belong to a connection, and to a target that is there.
        void forget(DocumentProbe::Phase phase);
    };
    enum class CallKind {
        Discover,
        AutoAttach,
        List,
        Attach,
        PageEvents,
        Question,
        Stop,
        Close,
        Release,
        Barrier,
        Alive,
    };
    // Whether the browser attaches every target itself, each waiting for Veltrax.
    enum class AutoAttach { Off, Asked, On };
    struct Call {
        CallKind kind;
        std::string targetId;
        std::uint64_t navigation = 0;
        std::int64_t deadlineMs = 0;
    };

    bool event(const std::string& method, const Json& params, std::int64_t nowMs);
    // An event on a session: a page's, or a held response's.
    void sessionEvent(const std::string& method, const std::string& session, const Json& params,
                      std::int64_t nowMs);
    // An event of a page on one of our sessions that tells what it shows.
    void pageEvent(const std::string& method, const std::string& session, const Json& params);
    // A target the browser attached by itself, waiting for Veltrax to let it run.
    void autoAttached(const Json& params, std::int64_t nowMs);
    // Takes `session` as the target's and asks it to tell what its page does.
    void sessionReady(const std::string& targetId, Target& target, const std::string& session,
                      std::int64_t nowMs);
    // A document's response, stopped before the page commits it.
    void paused(const std::string& session, const Json& params, std::int64_t nowMs);
    void release(Target& target, std::int64_t nowMs);
    // A pop-up whose type cannot be told goes on, its script kept off until
    // its commit says what it is.
    void letGoUntyped(Target& target, const std::string& requestId, const std::string& session,
                      std::int64_t nowMs);
    void scriptsOn(Target& target, std::int64_t nowMs);
    // Script kept off goes on again once the commit shows no pop-up the pass closes.
    void reviewScripts(Target& target, std::int64_t nowMs);
    // What the page on `session` reported through its watch of the user's links.
    void userAction(const std::string& session, const Json& params, std::int64_t nowMs);
    // The pop-up may be the user's: its address is one the user pressed a link to.
    void matchPresses(const std::string& openerId, Target& opener, std::int64_t nowMs);
    // The user asked for this window: it is no pop-up, and nothing of it is held.
    void madeByUser(Target& popup, std::int64_t nowMs);
    void addressAsked(Target& popup, const std::string& url, std::int64_t nowMs);
    // Whether a pop-up waits for reports of its opener that may make it the user's.
    bool awaitingReports(const Target& popup, std::int64_t nowMs) const;
    // Ends the check of every pop-up of `openerId` (all when empty) that waits no more.
    void settleChecks(const std::string& openerId, std::int64_t nowMs);
    // Still on the empty page a new window starts with (or one its opener wrote).
    bool blank(const Target& target) const;
    // A pop-up on its first, empty page, not yet long enough to be judged by it.
    bool undecidedBlank(const Target& target, std::int64_t nowMs) const;
    std::int64_t undecidedMs() const;
    bool isPopup(const Target& target) const { return target.opener && !target.byUser; }
    // A page event of a document request in a pop-up's main frame.
    void requestEvent(const std::string& method, const std::string& targetId, Target& target,
                      const Json& params, std::int64_t nowMs);
    // The live target whose session this is, if it is ours.
    std::map<std::string, Target>::iterator bySession(const std::string& session);
    void forgetSession(Target& target);
    // Starts waiting for the reports the new pop-up's opener sent before it.
    void beginCheck(const std::string& targetId, Target& popup, std::int64_t nowMs);
    // The browser opened a dialog for the page on `session`.
    void dialogOpened(const std::string& session);
    // Settles the kind from the browser's report when it is of the address shown now.
    void settleFromReport(const std::string& targetId, Target& target);
    bool answer(std::int64_t id, const Json& message, std::int64_t nowMs);
    bool discovered(const Json* error, std::int64_t nowMs);
    void attached(const Call& call, Target& target, const Json* error, const Json* result,
                  std::int64_t nowMs);
    void answered(const Call& call, Target& target, const Json* error, const Json* result,
                  std::int64_t nowMs);
    // The question brought nothing usable: asked again shortly, a few times.
    void askAgain(Target& target, std::int64_t nowMs);
    // A targetInfo from an event or a list.
    void upsert(const Json& info, std::int64_t nowMs);
    // The entry of a window target, made at first sight; null when the table is full.
    Target* windowEntry(const std::string& targetId);
    // Takes the fields of a targetInfo; true when it shows a new document.
    bool refresh(Target& target, const Json& info);
    void newDocument(const std::string& targetId, Target& target, bool newAddress);
    // Asks what the document is, or makes a session ready for asking.
    void follow(const std::string& targetId, Target& target, std::int64_t nowMs);
    void attach(const std::string& targetId, Target& target, std::int64_t nowMs);
    void gone(const std::string& targetId, std::int64_t nowMs);
    void ask(const std::string& targetId, Target& target, std::int64_t nowMs);
    void settle(Target& target, DocumentProbe::Phase phase, DocumentKind kind);
    void reconcile(const Json& infos, std::int64_t nowMs);
    std::int64_t call(CallKind kind, const std::string& method, Json params,
                      const std::string& targetId, const std::string& session, std::int64_t nowMs);
    const Target* liveTarget(const std::string& targetId) const;
    enum class Note { ListTooLarge, MessageTooLarge, TooManyWindows, UnaskedAnswers };
    void note(Note kind, std::string text);

    TableLimits m_limits;
    AutoAttach m_autoAttach = AutoAttach::Off;
    std::optional<PopupPolicy> m_policy;
    std::int64_t m_quietUntilMs = 0;
    std::map<std::string, Target> m_targets;
    std::unordered_map<std::int64_t, Call> m_calls;
    std::vector<std::string> m_outgoing;
    std::int64_t m_nextId = 1;
    WindowHandle m_nextHandle = 1;
    bool m_connected = false;
    bool m_ready = false;
    bool m_joined = false;
    std::uint64_t m_nextHold = 1;
    std::uint64_t m_presses = 0;  // reports of presses that arrived, ever
    // Our pages' sessions, to find a target by the session an event came on.
    std::unordered_map<std::string, std::string> m_sessions;
    bool m_passWanted = false;
    std::int64_t m_nextReconcileMs = 0;
    std::int64_t m_reconcileEveryMs = 0;
    bool m_listing = false;  // a list of the targets is asked and not answered
    std::int64_t m_nextPruneMs = 0;
    std::int64_t m_lastHeardMs = 0;
    std::int64_t m_lastSentMs = 0;
    // Room was made and none was left: new windows are left out until one goes.
    bool m_full = false;
    std::uint64_t m_unasked = 0;
    std::set<Note> m_noted;
    std::vector<std::string> m_notes;
};

// Parses one message with the nesting limit checked first; a discarded
// value when it is not JSON or nests too deep.
Json parseMessage(std::string_view text, int maxDepth);

}  // namespace veltrax::platform::cdp
