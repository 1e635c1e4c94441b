#include "platform/win32/guarded.h"

#include <cstdio>

namespace veltrax::platform::win32 {
namespace {

EscapeReport& report() {
    static EscapeReport installed;
    return installed;
}

Failure failureOf(const std::exception_ptr& escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const Error& error) {
        return error.failure();
    } catch (const std::exception& exception) {
        return {-1, exception.what(), "Veltrax"};
    } catch (...) {
        return {-1, "An unknown exception", "Veltrax"};
    }
}

void toStderr(const char* where, const Failure& failure) {
    std::fprintf(stderr, "veltrax: %s: %ld - %s\n", where, failure.number,
                 failure.description.c_str());
}

}  // namespace

void setEscapeReport(EscapeReport installed) {
    report() = std::move(installed);
}

void reportEscape(const char* where, const std::exception_ptr& escaped) noexcept {
    const Failure failure = failureOf(escaped);
    if (!report()) {
        toStderr(where, failure);
        return;
    }
    try {
        report()(where, failure);
    } catch (...) {
        // A report that fails itself still leaves a trace.
        toStderr(where, failure);
        toStderr("the report of it", failureOf(std::current_exception()));
    }
}

}  // namespace veltrax::platform::win32
