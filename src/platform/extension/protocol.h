#pragma once

// What Veltrax, its bridge and its browser extension agree on.
//
// A browser starts the bridge (the native-messaging host) for the extension
// and talks to it over the bridge's standard input and output; the bridge
// relays to the running Veltrax over a socket only the user can reach. Every
// message is one JSON object with a type in "t":
//
//   bridge -> Veltrax    {"t":"bridge","proto":1,"origin":ORIGIN}   first, once
//   bridge -> extension  {"t":"veltrax","up":BOOL}                  Veltrax came or went
//   extension -> Veltrax {"t":"hello","proto":1,"browser":NAME,"version":TEXT,"instance":ID,
//                         "private":BOOL}   whether it may see private windows
//                        {"t":"tab","id":N,"url":TEXT,"title":TEXT,"opener":BOOL,
//                         "doc":"pending"|"blank"|"response"|"committed"|"held"|"failed"
//                               |"download","type":MIME}
//                        {"t":"gone","id":N}
//                        {"t":"closeFailed","id":N}   the browser would not close it
//                        {"t":"synced","ids":[N...]}  every tab there is, after a (re)connection
//                        {"t":"ask","what":"allowAddress"|"allowSite"|"enable"|"disable",
//                         "text":TEXT}   the user's click on Veltrax's button in the browser
//                        {"t":"batch","of":[MESSAGE...]}   several of the above at once
//   Veltrax -> extension {"t":"policy","hold":BOOL,"enabled":BOOL,"quietMs":N,
//                         "whitelist":[TEXT...],"exclusions":TEXT,"good":[N...],
//                         "batches":true}   it takes a batch
//                        {"t":"close","id":N}
//                        {"t":"release","id":N}
//
// A tab's "opener" says a page opened it (a script, a link's target, a form),
// not the user. Its "doc" says how far its main frame's document has come: a
// navigation under way with nothing known yet, a new window's empty first
// page, a response whose headers gave its type, a committed document (its
// type as the browser made it), an HTML response the extension held back
// before it committed, a navigation that failed, or a response the browser
// saves instead of showing. "release" asks the extension to let a held page
// load after all.
//
// Only for the benchmark (Veltrax's option, never the program's): a policy
// with "stamps":true asks the extension to add "stamps":{...} to what it
// sends, times in ms since 1970 by the wall clock (the browser's event, its
// handler, the message posted; for "gone", the close as it arrived), each
// close carries "vx" (when Veltrax queued it), and a bridge started with
// VELTRAX_BRIDGE_STAMPS=1 adds "br":[read, queued] to what it relays.

#include <cstddef>
#include <string_view>

namespace veltrax::platform::extension {

inline constexpr int kProtocol = 1;

// The native-messaging host's name, as browsers look it up.
inline constexpr std::string_view kHostName = "veltrax_bridge";
// The extension's id in Chromium-family browsers (from its signing key's
// public half, which its manifest carries) and in Firefox.
inline constexpr std::string_view kChromiumExtensionId = "bealnmjfbeopcpkdlhpiegalbjaacded";
inline constexpr std::string_view kFirefoxExtensionId = "bridge@veltrax";

// The socket Veltrax serves the bridges on, in its private runtime folder.
inline constexpr std::string_view kSocketName = "bridge.sock";

// Browsers take at most 1 MiB from a host in one message.
inline constexpr std::size_t kMaxToBrowser = std::size_t{1024} * 1024;
// What Veltrax and the bridge take from a browser in one message: a tab's
// address may be a data: address of a few megabytes.
inline constexpr std::size_t kMaxFromBrowser = std::size_t{4} * 1024 * 1024;

}  // namespace veltrax::platform::extension
