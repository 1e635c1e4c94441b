#pragma once

// Handlers of ours run from the system's callbacks: window procedures, timers,
// socket news, the keyboard hook. Nothing may unwind through the system's
// dispatch, so each such call goes through guarded(): what a handler lets
// escape is reported, and the callback returns as if the handler had ended.
// The handlers report their own failures; what reaches guarded() is a fault.

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/failure.h"

namespace veltrax::platform::win32 {

// Where escapes are reported: the program's log once it has one. Without one
// (before, after, in the tests) they go to stderr. The callbacks carry nothing
// of ours to find a log by, so there is one report for the process.
using EscapeReport = std::function<void(const std::string& where, const Failure& failure)>;
void setEscapeReport(EscapeReport report);

// Reports what escaped a handler run from `where` (the callback's name).
void reportEscape(const char* where, const std::exception_ptr& escaped) noexcept;

template <class Action>
void guarded(const char* where, Action&& action) noexcept {
    try {
        std::forward<Action>(action)();
    } catch (...) {
        reportEscape(where, std::current_exception());
    }
}

}  // namespace veltrax::platform::win32
