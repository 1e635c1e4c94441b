#pragma once

// How platform operations report failure.
//
// Browser-window operations return a Result so that the scan pass can skip a
// failed step explicitly. Control and runtime operations throw platform::Error:
// the procedures that trap failures catch it in one place and report it, the
// others let it pass to their caller.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace veltrax::platform {

struct Failure {
    long number = 0;
    std::string description;
    std::string source;
};

class Error : public std::runtime_error {
public:
    explicit Error(Failure failure)
        : std::runtime_error(failure.description), m_failure(std::move(failure)) {}
    Error(long number, std::string description, std::string source)
        : Error(Failure{number, std::move(description), std::move(source)}) {}

    const Failure& failure() const noexcept { return m_failure; }

private:
    Failure m_failure;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}            // NOLINT(google-explicit-constructor)
    Result(Failure failure) : m_state(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    const T& value() const& { return std::get<0>(m_state); }
    T& value() & { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    const Failure& failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_failure(std::move(failure)) {}  // NOLINT

    bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }
    const Failure& failure() const { return m_failure; }

private:
    bool m_failed = false;
    Failure m_failure;
};

}  // namespace veltrax::platform
